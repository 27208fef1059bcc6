#pragma once
// The settings dialog's style sheets: one table of style kinds, each sheet selecting
// its own widget by object name.
#include <QString>

class QWidget;

namespace settings_styles {

enum class Kind {
    Background = 1,   // the dialog: the green strip as its background
    Strip,            // header and footer: the strip from the right
    PageTitle,        // page titles in a green gradient
    HeaderTitle,      // the title in the header strip
    RestoreLink,      // the link-style restore button
    OkButton,
    ApplyButton,
    ShellButton,      // Cancel and the clear-report button
    LeftColumn,
    PageButton,
    Page,
    Text,             // 12 px Tahoma
    TextGreying,      // 12 px Tahoma, grey when disabled
    ShellText,        // 12 px shell font
    ShellTextGreying, // 12 px shell font, grey when disabled
    Caption,          // 13 px captions of fields, grey when disabled
    Field,            // line edits and spin boxes, grey when disabled
    Section,          // 13 px grey section captions
    Separator,        // the lines after the section captions
    Unit,             // the size unit
};

// What a widget's sheet changes of its kind.
struct Variant
{
    // Declarations added to every block of the sheet.
    const char* extra = nullptr;
    // Declarations of the kind left out (one, by its property name).
    const char* without = nullptr;
    // The kind's block for the disabled state left out.
    bool noDisabledBlock = false;
};

// The sheet of one widget: "#name { ... }" with the kind's declarations, then the
// blocks of its states (the disabled block repeats the border and font declarations
// and turns the text grey).
QString sheet(const QString& objectName, Kind kind, const Variant& variant = {});

// Sets the sheet on the widget, selected by the widget's object name.
void apply(QWidget* widget, Kind kind, const Variant& variant = {});

// The grey of disabled texts, section captions and separators.
inline const char* const kGrey = "#808080";

} // namespace settings_styles
