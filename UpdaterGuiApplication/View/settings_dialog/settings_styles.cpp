/*
 * Builds each widget's Qt style sheet from a fixed table keyed by style kind. sheet() looks up the
 * kind and filters its declarations through the Variant. It wraps them in a block selected by
 * "#objectName", then appends a grey disabled block for the greying kinds and any extra state
 * blocks the kind lists. apply() sets the result on the widget, using the object name the widget
 * has at that moment.
 */
#include "settings_dialog/settings_styles.h"

#include <QStringList>
#include <QWidget>

namespace settings_styles {

namespace {

// This resource image is the background of the Background and Strip kinds.
const char* const kStrip = "url(:/Backgrounds/UPD_Images/footer_backgound_long.png)";

// A block appended after a kind's main block. Its body holds declarations separated by '\n', and
// an empty body yields an empty block.
struct State
{
    const char* selector; // ":hover", ":pressed", ":disabled"
    const char* body;
};

// One table row. sheet() combines its declarations, optional disabled block and states into one
// sheet.
struct KindSheet
{
    Kind kind;
    // Declarations, one a line.
    QStringList declarations;
    // A disabled block with the border and font declarations and the grey text.
    bool greyWhenDisabled = false;
    // These are appended in table order after the main and disabled blocks, so a later ":disabled"
    // here follows the generated one.
    QList<State> states = {};
};

// The function-local statics are built once, on the first call. Each enumerator of Kind has one
// row here.
const QList<KindSheet>& table()
{
    static const QString strip = QString::fromLatin1(kStrip);
    static const QList<KindSheet> kinds = {
        {Kind::Background, {QStringLiteral("background: %1;").arg(strip)}},
        {Kind::Strip, {QStringLiteral("background: %1;").arg(strip), QStringLiteral("background-position: right 0px;")}},
        {Kind::PageTitle,
         {QStringLiteral("font-family: \"Tahoma\";"), QStringLiteral("font-size: 16px;"), QStringLiteral("text-align: left;"),
          QStringLiteral("color: qlineargradient(spread:pad, x1:0.517045, y1:1, x2:0.494, y2:0, stop:0 #00b284, "
                         "stop:1 #001712);")}},
        {Kind::HeaderTitle,
         {QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"Tahoma\";"), QStringLiteral("font-size: 16px;"),
          QStringLiteral("text-align: left;"), QStringLiteral("color: white;")}},
        {Kind::RestoreLink,
         {QStringLiteral("border: 0px;"), QStringLiteral("text-align: right;"), QStringLiteral("font: 12px \"Tahoma\";"),
          QStringLiteral("color: rgb(255, 255, 255);"), QStringLiteral("text-decoration: underline;")},
         false,
         {{":hover", "font: 12px \"Tahoma\";\ncolor: rgb(255, 255, 255);\ntext-decoration: underline;"},
          {":pressed", ""},
          {":disabled", "color: white;"}}},
        {Kind::OkButton,
         {QStringLiteral("font: 12px \"Tahoma\";"), QStringLiteral("color: rgb(0,0,0);"), QStringLiteral("padding-left: 10px;"),
          QStringLiteral("padding-right: 10px;")}},
        {Kind::ApplyButton,
         {QStringLiteral("font: 12px \"Tahoma\";"), QStringLiteral("padding-left: 10px;"), QStringLiteral("padding-right: 10px;")}},
        {Kind::ShellButton,
         {QStringLiteral("font-family: \"MS Shell Dlg 2\", \"Sans\";"), QStringLiteral("font-size: 12px;"),
          QStringLiteral("padding-left: 10px;"), QStringLiteral("padding-right: 10px;"), QStringLiteral("color: black;")}},
        {Kind::LeftColumn,
         {QStringLiteral("background-color: #e5e5e5;"), QStringLiteral("border: 0px;"), QStringLiteral("padding: 10px;")}},
        {Kind::PageButton,
         {QStringLiteral("background-color: #e5e5e5;"), QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"Tahoma\";"),
          QStringLiteral("font-size: 12px;"), QStringLiteral("text-align: left;"), QStringLiteral("padding-left: 10px;"),
          QStringLiteral("color: Black;")},
         false,
         {{":hover", "background-color: #82ddbe;"},
          {":pressed", "background-color: #e5e5e5;"},
          {":disabled", "background-color: #01784f;\ncolor: white;"}}},
        {Kind::Page, {QStringLiteral("background-color: rgb(255, 255, 255);")}},
        {Kind::Text,
         {QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"Tahoma\";"), QStringLiteral("font-size: 12px;"),
          QStringLiteral("color: Black;")}},
        {Kind::TextGreying,
         {QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"Tahoma\";"), QStringLiteral("font-size: 12px;"),
          QStringLiteral("color: Black;")},
         true},
        {Kind::ShellText,
         {QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"MS Shell Dlg 2\", \"Sans\";"),
          QStringLiteral("font-size: 12px;"), QStringLiteral("color: Black;")}},
        {Kind::ShellTextGreying,
         {QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"MS Shell Dlg 2\", \"Sans\";"),
          QStringLiteral("font-size: 12px;"), QStringLiteral("color: Black;")},
         true},
        {Kind::Caption,
         {QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"Tahoma\";"), QStringLiteral("font-size: 13px;"),
          QStringLiteral("color: black;")},
         true},
        {Kind::Field,
         {QStringLiteral("font-family: \"Tahoma\";"), QStringLiteral("font-size: 12px;"), QStringLiteral("color: Black;")},
         true},
        {Kind::Section,
         {QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"Tahoma\";"), QStringLiteral("font-size: 13px;"),
          QStringLiteral("color: %1;").arg(QLatin1String(kGrey))}},
        {Kind::Separator, {QStringLiteral("color: %1;").arg(QLatin1String(kGrey))}},
        {Kind::Unit,
         {QStringLiteral("border: 0px;"), QStringLiteral("font-family: \"Tahoma\";"), QStringLiteral("font-size: 12px;"),
          QStringLiteral("padding-left: 10px;"), QStringLiteral("color: black;")}},
    };
    // A kind with no row would make sheet() return an empty string.
    return kinds;
}

// For example, "#Ok" with {"a;", "b;"} gives "#Ok\n{\na;\nb;\n}". An empty list still gives the
// braces around an empty line.
QString block(const QString& selector, const QStringList& declarations)
{
    return selector + QStringLiteral("\n{\n") + declarations.join(QLatin1Char('\n')) + QStringLiteral("\n}");
}

// This is a plain prefix test, so "border:", "font:", "font-family:" and "font-size:" all count.
bool isBorderOrFont(const QString& declaration)
{
    return declaration.startsWith(QLatin1String("border")) || declaration.startsWith(QLatin1String("font"));
}

} // namespace

// Worked example: a Caption widget named "x" with no variant gets "#x { border: 0px; font-family:
// "Tahoma"; font-size: 13px; color: black; }". It then gets "#x:disabled { border: 0px;
// font-family: "Tahoma"; font-size: 13px; color: #808080; }".
QString sheet(const QString& objectName, Kind kind, const Variant& variant)
{
    const KindSheet* found = nullptr;
    // The scan does not stop at a match, so with duplicate kinds the last row would win.
    for (const KindSheet& entry : table()) {
        if (entry.kind == kind)
            found = &entry;
    }
    if (!found)
        return QString();
    const QString selector = QLatin1Char('#') + objectName;
    QStringList declarations;
    for (const QString& declaration : found->declarations) {
        // Only an exact property followed by ':' is dropped. A without of "font" removes "font:
        // 12px ..." but keeps "font-family: ...".
        if (!variant.without || !declaration.startsWith(QLatin1String(variant.without) + QLatin1Char(':')))
            declarations.append(declaration);
    }
    QStringList extra;
    // Empty lines from a trailing or doubled '\n' are skipped. Because extra comes after the
    // kind's declarations, a property it repeats overrides the kind's value.
    if (variant.extra)
        extra = QString::fromLatin1(variant.extra).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    QStringList blocks{block(selector, declarations + extra)};
    // The disabled block reuses the already-filtered declarations, so a "without" property stays
    // out of it too. Extra follows the grey colour here, so a colour in extra would replace the
    // grey.
    if (found->greyWhenDisabled && !variant.noDisabledBlock) {
        QStringList disabled;
        for (const QString& declaration : declarations) {
            if (isBorderOrFont(declaration))
                disabled.append(declaration);
        }
        disabled.append(QStringLiteral("color: %1;").arg(QLatin1String(kGrey)));
        blocks.append(block(selector + QStringLiteral(":disabled"), disabled + extra));
    }
    // For example, RestoreLink's empty ":pressed" body becomes "#x:pressed\n{\n\n}".
    for (const State& state : found->states) {
        const QString body = QString::fromLatin1(state.body);
        blocks.append(block(selector + QLatin1String(state.selector),
                            body.isEmpty() ? QStringList() : body.split(QLatin1Char('\n'))));
    }
    return blocks.join(QLatin1Char('\n'));
}

// The widget must be non-null. If its object name changes after this call, the "#name" selector no
// longer matches it.
void apply(QWidget* widget, Kind kind, const Variant& variant)
{
    widget->setStyleSheet(sheet(widget->objectName(), kind, variant));
}

} // namespace settings_styles
