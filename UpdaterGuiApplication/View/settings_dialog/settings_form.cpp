/*
 * Builds the settings dialog entirely in code and sets its texts. setupUi fixes the dialog at 714
 * by 540 and adds a header strip, a footer with restore, OK, Cancel and Apply, and a left column
 * of four page buttons. It also adds four pages placed at one geometry, so they overlap. It then
 * assigns style kinds, one tab chain, a stacking order and the texts, and wires signals that show
 * one page at a time and enable widgets that depend on a choice. The helpers in the anonymous
 * namespace each create, name, place and style one kind of widget. retranslateUi dereferences
 * members that setupUi assigns, so it may only run afterwards; setupUi calls it once itself.
 */
#include "settings_dialog/settings_form.h"

#include "base/form_helpers.h"
#include "settings_dialog/settings_styles.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Creates a T under parent and sets its object name. raiseIn and connectSlotsByName later look
// widgets up by that name, so changing a name silently changes stacking or slot wiring.
template <typename T>
T* make(QWidget* parent, const char* name, int x = -1, int y = 0, int w = 0, int h = 0)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    // With the defaults, x -1 and w 0, a layout will place the widget and no geometry is set.
    // Either test alone is enough to set it. The footer holder, given -1, 4, 715 and 28, keeps x
    // at -1 but has w 715, so setGeometry still runs.
    if (x != -1 || w > 0)
        widget->setGeometry(x, y, w, h);
    return widget;
}

using settings_styles::Kind;
using settings_styles::apply;

// Sets one kind of sheet on each of the widgets.
void styleAll(Kind kind, std::initializer_list<QWidget*> widgets)
{
    for (QWidget* widget : widgets)
        apply(widget, kind);
}

QHBoxLayout* row(QWidget* holder, const char* name, bool defaultSpacing = false)
{
    // Constructing the layout with holder as its parent installs it as holder's layout.
    auto* layout = new QHBoxLayout(holder);
    layout->setObjectName(QLatin1String(name));
    // Spacing is zero unless asked for. Only the connection timeout row passes true and gets the
    // style's default spacing.
    if (!defaultSpacing)
        layout->setSpacing(0);
    // Margins are always zero, so the holder's geometry alone decides where the row's contents
    // sit.
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// A section caption followed by a separator line, as one row.
QLabel* section(QWidget* page, const char* holder, const char* layout, const char* caption, const char* divider, int x,
                int y, int w, int h)
{
    // The holder gets fixed geometry. The caption and separator inside it are placed by the row.
    auto* box = make<QWidget>(page, holder, x, y, w, h);
    auto* line = row(box, layout);
    auto* label = make<QLabel>(box, caption);
    apply(label, Kind::Section);
    auto* separator = make<QFrame>(box, divider);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    // Minimum-expanding width lets the separator take whatever width the caption and spacer leave.
    separator->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    apply(separator, Kind::Separator);
    line->addWidget(label);
    line->addItem(spacer(10, 16, QSizePolicy::Fixed));
    line->addWidget(separator);
    // Only the caption is returned, because retranslateUi sets its text. The holder and separator
    // stay reachable only through the parent tree.
    return label;
}

QLabel* pageTitle(QWidget* page, const char* name)
{
    // Every page title sits at the same spot, 20,10 and 259 by 20, on its page.
    auto* title = make<QLabel>(page, name, 20, 10, 259, 20);
    title->setFont(QFont(QStringLiteral("Tahoma")));
    apply(title, Kind::PageTitle);
    return title;
}

QLabel* pageDescription(QWidget* page, const char* name)
{
    // Fixed at 471 by 41 under the title, with word wrap on so long text breaks instead of
    // widening. The reports page turns wrapping off again.
    auto* description = make<QLabel>(page, name, 20, 40, 471, 41);
    description->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setIndent(0);
    description->setWordWrap(true);
    // With no text interaction, the description can't be selected with the mouse or keyboard.
    description->setTextInteractionFlags(Qt::NoTextInteraction);
    apply(description, Kind::ShellText);
    return description;
}

QToolButton* chooser(QWidget* parent, const char* name)
{
    auto* button = make<QToolButton>(parent, name);
    // A fixed 41 by 21 size keeps the folder buttons from stretching inside their rows.
    button->setFixedSize(41, 21);
    return button;
}

QPushButton* pageButton(QWidget* column, const char* name, int y, const char* icon)
{
    // Buttons go at x 10 with the caller's y. The four callers pass 10, 40, 70 and 100, one button
    // every 30 pixels.
    auto* button = make<QPushButton>(column, name, 10, y, 190, 22);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoExclusive(false);
    button->setIcon(QIcon(QLatin1String(icon)));
    QPalette palette = button->palette();
    // Active and Inactive get the same colours, so the buttons look alike whether or not the
    // dialog has focus. The Disabled group gets its own text and button colours, so a disabled
    // page button stands apart.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::ButtonText, Qt::black);
        palette.setColor(group, QPalette::Button, QColor(0xe5, 0xe5, 0xe5));
        palette.setColor(group, QPalette::Light, Qt::white);
    }
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x01, 0x78, 0x4f));
    button->setPalette(palette);
    apply(button, Kind::PageButton);
    return button;
}

QPushButton* footerButton(QWidget* parent, const char* name, Kind kind, const QFont& font)
{
    auto* button = make<QPushButton>(parent, name);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Minimum and maximum heights of 23 fix the height. Width starts at 100 and may grow.
    button->setMinimumSize(100, 23);
    button->setMaximumSize(16777215, 23);
    button->setFont(font);
    apply(button, kind);
    return button;
}

}  // namespace

void SettingsClass::setupUi(QDialog* dialog)
{
    // Keeps a name the caller already gave the dialog. The default name applies only when there is
    // none.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("SettingsClass"));
    // Equal minimum and maximum sizes lock the dialog at 714 by 540. Every absolute geometry below
    // assumes that size.
    dialog->resize(714, 540);
    dialog->setMinimumSize(714, 540);
    dialog->setMaximumSize(714, 540);
    apply(dialog, Kind::Background);

    Group_Name = make<QLabel>(dialog, "Group_Name", 235, 40, 259, 20);
    Group_Name->setFont(QFont(QStringLiteral("Tahoma")));
    apply(Group_Name, Kind::PageTitle);
    // The header strip spans the full width at y 0, and every page starts right under its 32-pixel
    // height.
    Header = make<QWidget>(dialog, "Header", 0, 0, 714, 32);
    QSizePolicy headerPolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    headerPolicy.setVerticalStretch(1);
    Header->setSizePolicy(headerPolicy);
    Header->setMinimumHeight(32);
    apply(Header, Kind::Strip);
    SettingsHeaderWindowName = make<QLabel>(Header, "SettingsHeaderWindowName", 20, 6, 101, 20);
    SettingsHeaderWindowName->setFont(QFont(QStringLiteral("Tahoma")));
    apply(SettingsHeaderWindowName, Kind::HeaderTitle);
    footer = make<QWidget>(dialog, "footer", 0, 510, 721, 32);
    footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    apply(footer, Kind::Strip);
    footer_2 = make<QWidget>(footer, "footer_2", 0, 0, 721, 32);
    footer_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* footerRowHolder = make<QWidget>(footer_2, "layoutWidget_11", -1, 4, 715, 28);
    auto* footerRow = row(footerRowHolder, "horizontalLayout_8");
    RestoreSettings = make<QPushButton>(footerRowHolder, "RestoreSettings");
    RestoreSettings->setCursor(Qt::PointingHandCursor);
    apply(RestoreSettings, Kind::RestoreLink);
    QFont buttonFont(QStringLiteral("Tahoma"));
    buttonFont.setWeight(QFont::Normal);
    buttonFont.setItalic(false);
    // Among the footer buttons, only Cancel gets this font; OK and Apply share the Tahoma one.
    const QFont shellFont(QStringLiteral("MS Shell Dlg 2,Sans"));
    Ok = footerButton(footerRowHolder, "Ok", Kind::OkButton, buttonFont);
    Cancel = footerButton(footerRowHolder, "Cancel", Kind::ShellButton, shellFont);
    Apply = footerButton(footerRowHolder, "Apply", Kind::ApplyButton, buttonFont);
    // The expanding spacer after the restore link pushes OK, Cancel and Apply to the right. Fixed
    // gaps sit between them and at both ends.
    footerRow->addItem(spacer(10, 16, QSizePolicy::Fixed));
    footerRow->addWidget(RestoreSettings);
    footerRow->addItem(spacer(10, 16, QSizePolicy::Expanding));
    footerRow->addWidget(Ok);
    footerRow->addItem(spacer(10, 16, QSizePolicy::Fixed));
    footerRow->addWidget(Cancel);
    footerRow->addItem(spacer(10, 16, QSizePolicy::Fixed));
    footerRow->addWidget(Apply);
    footerRow->addItem(spacer(10, 16, QSizePolicy::Fixed));

    // The column is 210 wide, and the divider line and every page start at x 210, where it ends.
    LeftColumn = make<QWidget>(dialog, "LeftColumn", 0, 32, 210, 481);
    LeftColumn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    apply(LeftColumn, Kind::LeftColumn);
    // The page buttons aren't checkable. Page switching hangs on their clicked signals, wired near
    // the end.
    PageGeneral = pageButton(LeftColumn, "PageGeneral", 10, ":/Icons/UPD_Images/Option1.png");
    PageConnections = pageButton(LeftColumn, "PageConnections", 40, ":/Icons/UPD_Images/Option2.png");
    PageDownloads = pageButton(LeftColumn, "PageDownloads", 70, ":/Icons/UPD_Images/Option3.png");
    PageReports = pageButton(LeftColumn, "PageReports", 100, ":/Icons/UPD_Images/Option4.png");
    // The line is one pixel wide at x 210, where the pages' left edge also lies. It must be raised
    // above the pages later, or they would hide it.
    line = make<QFrame>(dialog, "line", 210, 33, 1, 479);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);

    // Every page gets the same rectangle, 210,32 and 511 by 481, so the pages lie on top of each
    // other. None is hidden here, so only stacking and the later show/hide calls decide which one
    // is seen.
    auto page = [dialog](const char* name) {
        auto* widget = make<QWidget>(dialog, name, 210, 32, 511, 481);
        apply(widget, Kind::Page);
        return widget;
    };
    widget_connection = page("widget_connection");
    widget_general = page("widget_general");
    widget_download = page("widget_download");
    widget_LogSettings = page("widget_LogSettings");

    // Connections page.
    QWidget* p = widget_connection;
    groupNameConnections = pageTitle(p, "groupNameConnections");
    UseProxyServer = make<QCheckBox>(p, "UseProxyServer", 20, 190, 471, 18);
    UsePassiveFtpMode = make<QCheckBox>(p, "UsePassiveFtpMode", 20, 160, 471, 18);
    // The proxy block starts disabled to match UseProxyServer starting unchecked. The toggled
    // connection made later reacts only to changes, so initial states like this are set by hand.
    ProxyServerWidget = make<QWidget>(p, "ProxyServerWidget", 10, 220, 481, 221);
    ProxyServerWidget->setEnabled(false);
    // Both proxy-mode radio buttons have ProxyServerWidget as their parent, so Qt's
    // auto-exclusivity makes them one group. The automatic one starts checked, and
    // SpecifiedProxyWidget is disabled to match.
    AutomaticallyDetectProxyServerSettings =
        make<QRadioButton>(ProxyServerWidget, "AutomaticallyDetectProxyServerSettings", 30, 0, 441, 18);
    AutomaticallyDetectProxyServerSettings->setChecked(true);
    AutomaticallyDetectProxyServerSettings->setFont(shellFont);
    ByPassProxyServer = make<QCheckBox>(ProxyServerWidget, "ByPassProxyServer", 10, 169, 471, 18);
    UseAuthenticationProxyServer = make<QCheckBox>(ProxyServerWidget, "UseAuthenticationProxyServer", 10, 100, 471, 18);
    UseSpecifiedProxyServerSettings =
        make<QRadioButton>(ProxyServerWidget, "UseSpecifiedProxyServerSettings", 30, 30, 451, 18);
    SpecifiedProxyWidget = make<QWidget>(ProxyServerWidget, "SpecifiedProxyWidget", 40, 50, 391, 51);
    SpecifiedProxyWidget->setEnabled(false);
    labelProxyAdress = make<QLabel>(SpecifiedProxyWidget, "labelProxyAdress", 10, 0, 191, 16);
    AddressProxyServer = make<QLineEdit>(SpecifiedProxyWidget, "AddressProxyServer", 10, 20, 221, 21);
    PortProxyServer = make<QSpinBox>(SpecifiedProxyWidget, "PortProxyServer", 258, 20, 71, 21);
    // The port is limited to 1 through 65535 and starts at 8080.
    PortProxyServer->setRange(1, 65535);
    PortProxyServer->setValue(8080);
    labelProxyPort = make<QLabel>(SpecifiedProxyWidget, "labelProxyPort", 258, 0, 81, 16);
    Label_FileName_5 = make<QLabel>(SpecifiedProxyWidget, "Label_FileName_5", 240, 20, 16, 16);
    Label_FileName_5->setEnabled(false);
    // Enabled only through UseAuthenticationProxyServer's toggled signal, and that checkbox starts
    // unchecked.
    ProxyAuthenticationWidget = make<QWidget>(ProxyServerWidget, "ProxyAuthenticationWidget", 40, 120, 411, 51);
    ProxyAuthenticationWidget->setEnabled(false);
    UserNameProxyServer = make<QLineEdit>(ProxyAuthenticationWidget, "UserNameProxyServer", 10, 20, 221, 21);
    labelLoginProxyPassword = make<QLabel>(ProxyAuthenticationWidget, "labelLoginProxyPassword", 260, 0, 141, 16);
    labelLoginProxyName = make<QLabel>(ProxyAuthenticationWidget, "labelLoginProxyName", 10, 0, 151, 16);
    PasswordProxyServer = make<QLineEdit>(ProxyAuthenticationWidget, "PasswordProxyServer", 260, 20, 141, 21);
    // Password echo mode masks the typed characters.
    PasswordProxyServer->setEchoMode(QLineEdit::Password);
    auto* timeoutHolder = make<QWidget>(p, "horizontalLayoutWidget", 20, 100, 401, 22);
    auto* timeoutRow = row(timeoutHolder, "horizontalLayout_10", true);
    labelTimeOutConnection = make<QLabel>(timeoutHolder, "labelTimeOutConnection");
    labelTimeOutConnection->setMinimumSize(200, 20);
    labelTimeOutConnection->setMaximumSize(400, 20);
    TimeoutConnection = make<QSpinBox>(timeoutHolder, "TimeoutConnection");
    TimeoutConnection->setMinimumSize(46, 20);
    TimeoutConnection->setMaximumSize(60, 20);
    // The timeout accepts 1 to 360 and starts at 60.
    TimeoutConnection->setRange(1, 360);
    TimeoutConnection->setValue(60);
    timeoutRow->addWidget(labelTimeOutConnection);
    timeoutRow->addItem(spacer(40, 20, QSizePolicy::Expanding));
    timeoutRow->addWidget(TimeoutConnection);
    timeoutRow->addItem(spacer(40, 20, QSizePolicy::Expanding));
    labelHeaderTextOptionConnection = pageDescription(p, "labelHeaderTextOptionConnection");
    SpaceConnection = section(p, "layoutWidget_9", "horizontalLayout_15", "SpaceConnection", "Div1_2", 20, 80, 468, 18);
    SpaceProxyServer = section(p, "layoutWidget_12", "horizontalLayout_16", "SpaceProxyServer", "Div2_5", 20, 140, 470, 18);

    // General page.
    p = widget_general;
    pushButton_reportFileSettings = make<QPushButton>(p, "pushButton_reportFileSettings", 550, 131, 75, 23);
    AddIconToTray = make<QCheckBox>(p, "AddIconToTray", 20, 180, 481, 25);
    CreateCrashDumpFile = make<QCheckBox>(p, "CreateCrashDumpFile", 20, 120, 471, 20);
    TurnTrace = make<QCheckBox>(p, "TurnTrace", 20, 150, 471, 20);
    AgreedWithVesk = make<QCheckBox>(p, "AgreedWithVesk", 20, 280, 471, 20);
    groupNameGeneral = pageTitle(p, "groupNameGeneral");
    labelGeneral = section(p, "layoutWidget_6", "horizontalLayout_5", "labelGeneral", "Div2_4", 20, 90, 471, 18);
    labelHeaderTextGeneralSettings = pageDescription(p, "labelHeaderTextGeneralSettings");
    TrayIconConfigurationWidget = make<QWidget>(p, "TrayIconConfigurationWidget", 10, 210, 491, 81);
    AnimateIcon = make<QCheckBox>(TrayIconConfigurationWidget, "AnimateIcon", 30, 0, 451, 20);
    MinimizeProgramUponTermination =
        make<QCheckBox>(TrayIconConfigurationWidget, "MinimizeProgramUponTermination", 30, 26, 461, 51);
    MinimizeProgramUponTermination->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    MinimizeProgramUponTermination->setMinimumHeight(20);
    MinimizeProgramUponTermination->setMaximumHeight(60);
    MinimizeProgramUponTermination->setFont(QFont(QStringLiteral("Tahoma")));
    label = make<QLabel>(p, "label", 80, 370, 121, 21);

    // Downloads page.
    p = widget_download;
    pushButton_reportFileSettings_2 = make<QPushButton>(p, "pushButton_reportFileSettings_2", 550, 131, 75, 23);
    groupNameDownload = pageTitle(p, "groupNameDownload");
    SpacelMoveUpdatesToFolder = section(p, "layoutWidget", "horizontalLayout_2", "SpacelMoveUpdatesToFolder", "Div2", 20, 81, 471, 18);
    SpacelSourceOfUpdates = section(p, "layoutWidget_4", "horizontalLayout_4", "SpacelSourceOfUpdates", "Div2_2", 20, 252, 471, 25);
    SpacelAdvancedSettings = section(p, "layoutWidget_5", "horizontalLayout_42", "SpacelAdvancedSettings", "Div3_2", 20, 330, 471, 25);
    DownloadPatches = make<QCheckBox>(p, "DownloadPatches", 20, 360, 468, 17);
    RetranslateDiffs = make<QCheckBox>(p, "RetranslateDiffs", 20, 390, 468, 17);
    labelDownloadLocalizations = make<QLabel>(p, "labelDownloadLocalizations", 20, 420, 191, 16);
    DownloadLocalizations = make<QLineEdit>(p, "DownloadLocalizations", 20, 440, 221, 21);
    labelHeaderTextOptionDownloads = pageDescription(p, "labelHeaderTextOptionDownloads");
    // Both folder radio buttons are children of this widget, so they exclude each other.
    // MoveToCurrentFolder starts checked.
    widget = make<QWidget>(p, "widget", 10, 102, 481, 151);
    ClearTempFolder = make<QCheckBox>(widget, "ClearTempFolder", 10, 123, 468, 17);
    // Built and styled like its neighbours but hidden, so it takes no visible space. It stays in
    // the tab chain, where Qt passes over hidden widgets.
    ClearTempFolder->setVisible(false);
    MoveToCustomFolder = make<QRadioButton>(widget, "MoveToCustomFolder", 10, 28, 441, 17);
    MoveToCurrentFolder = make<QRadioButton>(widget, "MoveToCurrentFolder", 10, 0, 441, 17);
    MoveToCurrentFolder->setChecked(true);
    // Holds the custom-folder rows. Its enabled state follows the two folder radio buttons through
    // the connections near the end.
    CustomDirectoriesWidget = make<QWidget>(widget, "CustomDirectoriesWidget", 20, 46, 461, 80);
    auto* updatesHolder = make<QWidget>(CustomDirectoriesWidget, "layoutWidget_555", 10, 10, 451, 25);
    auto* updatesRow = row(updatesHolder, "horizontalLayout_13");
    labelUpdatesFolder = make<QLabel>(updatesHolder, "labelUpdatesFolder");
    labelUpdatesFolder->setEnabled(false);
    UpdatesFolder = make<QLineEdit>(updatesHolder, "UpdatesFolder");
    UpdatesFolder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    UpdatesFolder->setMinimumSize(150, 23);
    UpdatesFolder->setFont(QFont(QStringLiteral("Tahoma")));
    ButtonSelectUpdatesFolder = chooser(updatesHolder, "ButtonSelectUpdatesFolder");
    updatesRow->addWidget(labelUpdatesFolder);
    updatesRow->addItem(spacer(20, 16, QSizePolicy::Expanding));
    updatesRow->addWidget(UpdatesFolder);
    updatesRow->addItem(spacer(20, 16, QSizePolicy::Fixed));
    updatesRow->addWidget(ButtonSelectUpdatesFolder);
    auto* tempHolder = make<QWidget>(CustomDirectoriesWidget, "layoutWidget_2", 10, 42, 451, 27);
    auto* tempRow = row(tempHolder, "horizontalLayout_11");
    labelTempFolder = make<QLabel>(tempHolder, "labelTempFolder");
    labelTempFolder->setEnabled(false);
    TempFolder = make<QLineEdit>(tempHolder, "TempFolder");
    TempFolder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    TempFolder->setMinimumSize(150, 23);
    TempFolder->setFont(QFont(QStringLiteral("Tahoma")));
    ButtonSelectTempFolder = chooser(tempHolder, "ButtonSelectTempFolder");
    tempRow->addWidget(labelTempFolder);
    tempRow->addItem(spacer(40, 20, QSizePolicy::Expanding));
    tempRow->addWidget(TempFolder);
    tempRow->addItem(spacer(20, 20, QSizePolicy::Fixed));
    tempRow->addWidget(ButtonSelectTempFolder);
    // SourceQuorvaneServer sits directly in this widget, while SourceCustom sits one level down in
    // sourceHolder. With different parents, auto-exclusivity doesn't pair them, so a connection
    // below links them.
    CustomUpdatesSourceWidget = make<QWidget>(p, "CustomUpdatesSourceWidget", 20, 278, 471, 71);
    SourceQuorvaneServer = make<QRadioButton>(CustomUpdatesSourceWidget, "SourceQuorvaneServer", 0, 0, 479, 15);
    SourceQuorvaneServer->setChecked(true);
    auto* sourceHolder = make<QWidget>(CustomUpdatesSourceWidget, "layoutWidget_3", 0, 21, 471, 31);
    auto* sourceRow = row(sourceHolder, "horizontalLayout_12");
    SourceCustom = make<QRadioButton>(sourceHolder, "SourceCustom");
    SourceCustomPath = make<QLineEdit>(sourceHolder, "SourceCustomPath");
    SourceCustomPath->setMinimumSize(200, 23);
    SourceCustomPath->setFont(QFont(QStringLiteral("Tahoma")));
    ButtonSelectSourceFolder = chooser(sourceHolder, "ButtonSelectSourceFolder");
    sourceRow->addWidget(SourceCustom);
    sourceRow->addItem(spacer(40, 20, QSizePolicy::Expanding));
    sourceRow->addWidget(SourceCustomPath);
    sourceRow->addItem(spacer(20, 20, QSizePolicy::Fixed));
    sourceRow->addWidget(ButtonSelectSourceFolder);

    // Reports page.
    p = widget_LogSettings;
    labelGroupDesc = pageDescription(p, "labelGroupDesc");
    // Overrides the word wrap that pageDescription turned on, keeping this description on one
    // line.
    labelGroupDesc->setWordWrap(false);
    SaveReportsToFile = make<QCheckBox>(p, "SaveReportsToFile", 20, 110, 451, 17);
    labelReports = section(p, "layoutWidget_7", "horizontalLayout", "labelReports", "Div1", 20, 80, 470, 18);
    labelSizeLog = section(p, "layoutWidget_8", "horizontalLayout_3", "labelSizeLog", "Div2_3", 20, 222, 471, 18);
    SizeLogFileText = make<QLabel>(p, "SizeLogFileText", 20, 340, 461, 20);
    headerReports = pageTitle(p, "headerReports");
    WidgetReportFileName = make<QWidget>(p, "WidgetReportFileName", 30, 140, 461, 71);
    labelReportFileName = make<QLabel>(WidgetReportFileName, "labelReportFileName", 10, 0, 211, 16);
    labelReportFileName->setEnabled(false);
    pushButtonSelectReportName = make<QToolButton>(WidgetReportFileName, "pushButtonSelectReportName", 240, 20, 40, 21);
    AppendToPreviousFile = make<QCheckBox>(WidgetReportFileName, "AppendToPreviousFile", 10, 50, 411, 17);
    ReportFileName = make<QLineEdit>(WidgetReportFileName, "ReportFileName", 10, 20, 221, 21);
    // The report file name is capped at 255 characters.
    ReportFileName->setMaxLength(255);
    auto* accessHolder = make<QWidget>(p, "layoutWidget1", 20, 392, 471, 30);
    auto* accessRow = row(accessHolder, "horizontalLayout_14");
    DataAccessedLogFileText = make<QLabel>(accessHolder, "DataAccessedLogFileText");
    clearReport = make<QPushButton>(accessHolder, "clearReport");
    clearReport->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    clearReport->setMinimumSize(125, 23);
    clearReport->setMaximumSize(16777215, 23);
    // Right-to-left direction mirrors the order of the button's contents.
    clearReport->setLayoutDirection(Qt::RightToLeft);
    // Without auto-default, the button doesn't become the dialog's default when it takes focus.
    clearReport->setAutoDefault(false);
    accessRow->addWidget(DataAccessedLogFileText);
    accessRow->addItem(spacer(40, 18, QSizePolicy::Expanding));
    accessRow->addWidget(clearReport);
    DataModifiedLogFileText = make<QLabel>(p, "DataModifiedLogFileText", 20, 380, 461, 20);
    DataCreatedLogFileText = make<QLabel>(p, "DataCreatedLogFileText", 20, 360, 461, 20);
    auto* limitsHolder = make<QWidget>(p, "layoutWidget2", 20, 247, 471, 81);
    // The vertical box stacks the size row, the days row and NoChangeLogFile, 10 pixels apart.
    auto* limits = new QVBoxLayout(limitsHolder);
    limits->setObjectName(QStringLiteral("verticalLayout"));
    limits->setSpacing(10);
    limits->setContentsMargins(0, 0, 0, 0);
    // Created without a parent. addLayout further down reparents it into limits, as it does
    // daysRow.
    auto* sizeRow = new QHBoxLayout();
    sizeRow->setObjectName(QStringLiteral("horizontalLayout_6"));
    sizeRow->setSpacing(0);
    // All three retention radio buttons are children of limitsHolder, so Qt makes them exclusive.
    // DeleteIfSize starts checked.
    DeleteIfSize = make<QRadioButton>(limitsHolder, "DeleteIfSize");
    DeleteIfSize->setChecked(true);
    SizeLogFileValue = make<QLineEdit>(limitsHolder, "SizeLogFileValue");
    SizeLogFileValue->setMinimumWidth(80);
    UnitText = make<QLabel>(limitsHolder, "UnitText");
    UnitText->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    UnitText->setMargin(2);
    sizeRow->addWidget(DeleteIfSize);
    sizeRow->addItem(spacer(20, 20, QSizePolicy::Fixed));
    sizeRow->addWidget(SizeLogFileValue);
    sizeRow->addItem(spacer(5, 20, QSizePolicy::Fixed));
    sizeRow->addWidget(UnitText);
    sizeRow->addItem(spacer(40, 20, QSizePolicy::Expanding));
    auto* daysRow = new QHBoxLayout();
    daysRow->setObjectName(QStringLiteral("horizontalLayout_9"));
    daysRow->setSpacing(0);
    DeleteIfNumDay = make<QRadioButton>(limitsHolder, "DeleteIfNumDay");
    NumDayLifeLOgFileValue = make<QSpinBox>(limitsHolder, "NumDayLifeLOgFileValue");
    // The day count ranges from 1 to 365, default 7.
    NumDayLifeLOgFileValue->setRange(1, 365);
    NumDayLifeLOgFileValue->setValue(7);
    NumDayLifeLOgFileValue->setMinimumWidth(60);
    label_2 = make<QLabel>(limitsHolder, "label_2");
    label_2->setMaximumWidth(12);
    daysRow->addWidget(DeleteIfNumDay);
    daysRow->addItem(spacer(20, 20, QSizePolicy::Fixed));
    daysRow->addWidget(NumDayLifeLOgFileValue);
    daysRow->addItem(spacer(288, 19, QSizePolicy::Expanding));
    daysRow->addWidget(label_2);
    NoChangeLogFile = make<QRadioButton>(limitsHolder, "NoChangeLogFile");
    limits->addLayout(sizeRow);
    limits->addLayout(daysRow);
    limits->addWidget(NoChangeLogFile);

    // Style kinds are assigned only once every widget exists, since these lists name widgets from
    // all four pages.
    styleAll(Kind::Text, {UseProxyServer, labelTimeOutConnection, SaveReportsToFile, SizeLogFileText,
                          DataCreatedLogFileText, DataModifiedLogFileText});
    apply(DataAccessedLogFileText, Kind::Text, {"padding: 0px;\nmargin: 0px;"});
    styleAll(Kind::TextGreying,
             {UseAuthenticationProxyServer, UseSpecifiedProxyServerSettings, CreateCrashDumpFile, TurnTrace,
              AgreedWithVesk, DownloadPatches, RetranslateDiffs, ClearTempFolder, MoveToCustomFolder,
              MoveToCurrentFolder, SourceQuorvaneServer, SourceCustom, AppendToPreviousFile, DeleteIfSize,
              DeleteIfNumDay, NoChangeLogFile});
    apply(MinimizeProgramUponTermination, Kind::TextGreying, {"vertical-align: top;\nmargin-top: -20px;"});
    apply(UsePassiveFtpMode, Kind::ShellText);
    apply(labelHeaderTextGeneralSettings, Kind::ShellText, {"padding-right: 10px;", "border"});
    styleAll(Kind::ShellTextGreying,
             {AutomaticallyDetectProxyServerSettings, ByPassProxyServer, AddIconToTray, AnimateIcon});
    styleAll(Kind::Caption, {labelProxyAdress, labelProxyPort, labelLoginProxyName, labelLoginProxyPassword,
                             labelDownloadLocalizations, labelUpdatesFolder, labelTempFolder, labelReportFileName});
    // The colon between address and port keeps its colour while the form disables it.
    apply(Label_FileName_5, Kind::Caption, {nullptr, nullptr, true});
    styleAll(Kind::Field, {AddressProxyServer, PortProxyServer, UserNameProxyServer, PasswordProxyServer,
                           TimeoutConnection, DownloadLocalizations, UpdatesFolder, TempFolder, SourceCustomPath,
                           SizeLogFileValue, NumDayLifeLOgFileValue});
    apply(ReportFileName, Kind::Field, {nullptr, nullptr, true});
    apply(UnitText, Kind::Unit);
    apply(clearReport, Kind::ShellButton);

    // One chain of the keyboard through all four pages and the footer.
    const std::initializer_list<QWidget*> tabChain{
        PageGeneral, PageConnections, PageDownloads, PageReports, CreateCrashDumpFile, TurnTrace, AddIconToTray,
        AnimateIcon, MinimizeProgramUponTermination, AgreedWithVesk, TimeoutConnection, UsePassiveFtpMode,
        UseProxyServer, AutomaticallyDetectProxyServerSettings, UseSpecifiedProxyServerSettings, AddressProxyServer,
        PortProxyServer, UseAuthenticationProxyServer, UserNameProxyServer, PasswordProxyServer, ByPassProxyServer,
        MoveToCurrentFolder, MoveToCustomFolder, UpdatesFolder, ButtonSelectUpdatesFolder, TempFolder,
        ButtonSelectTempFolder, SourceQuorvaneServer, SourceCustom, SourceCustomPath, ButtonSelectSourceFolder,
        DownloadPatches, RetranslateDiffs, DownloadLocalizations, SaveReportsToFile, ReportFileName,
        pushButtonSelectReportName, DeleteIfSize, pushButton_reportFileSettings, pushButton_reportFileSettings_2,
        AppendToPreviousFile, SizeLogFileValue, DeleteIfNumDay, NumDayLifeLOgFileValue, NoChangeLogFile, clearReport,
        RestoreSettings, Ok, Cancel, Apply};
    // setTabOrder links each pair of neighbours. The first pass only records PageGeneral, the
    // second links PageGeneral to PageConnections, and so on to Apply. The result is one chain
    // across all four pages whichever page is shown, and Qt passes over hidden or disabled widgets
    // as Tab moves along it.
    QWidget* previous = nullptr;
    for (QWidget* next : tabChain) {
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }

    // Stacking: the pages cover the hidden title, the reports page lies on top of
    // the others and the separator line above everything.
    const auto raiseIn = [](QWidget* parent, std::initializer_list<const char*> names) {
        // findChild looks only at direct children by object name and returns null for a name that
        // isn't there, so a misspelt or renamed entry is silently skipped. Each raise lifts a
        // widget above its siblings, so the last name in a list ends on top.
        for (const char* name : names) {
            if (auto* widget = parent->findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
                widget->raise();
        }
    };
    // Within the reports page, these go up first. Then SizeLogFileText and DataModifiedLogFileText
    // are raised above them all.
    raiseIn(widget_LogSettings, {"DataCreatedLogFileText", "labelGroupDesc", "SaveReportsToFile", "layoutWidget_7",
                                 "layoutWidget_8", "headerReports", "WidgetReportFileName"});
    // Here "layoutWidget" is the holder that section created for the first caption on the
    // downloads page.
    raiseIn(widget_download, {"layoutWidget"});
    raiseIn(widget_LogSettings, {"SizeLogFileText", "DataModifiedLogFileText"});
    // Since widget_LogSettings is raised after the other pages and no page is hidden, it is the
    // page seen until a page button is clicked.
    raiseIn(dialog, {"Group_Name", "Header", "footer", "LeftColumn", "widget_connection", "widget_general",
                     "widget_download", "widget_LogSettings", "line"});
    // The tray-icon box reaches over the top of the statistics box, which must take its clicks.
    AgreedWithVesk->raise();

    // This must stay after every widget above is created, since it dereferences them all.
    retranslateUi(dialog);

    // Page switching and dependent widgets.
    QObject::connect(PageGeneral, SIGNAL(clicked()), widget_connection, SLOT(hide()));
    // Each page button gets four connections: one hiding each of the other three pages and one
    // showing its own. A new page needs a show connection on its button and a hide connection on
    // every other button.
    QObject::connect(PageGeneral, SIGNAL(clicked()), widget_download, SLOT(hide()));
    QObject::connect(PageGeneral, SIGNAL(clicked()), widget_general, SLOT(show()));
    QObject::connect(PageConnections, SIGNAL(clicked()), widget_connection, SLOT(show()));
    QObject::connect(PageConnections, SIGNAL(clicked()), widget_general, SLOT(hide()));
    QObject::connect(PageConnections, SIGNAL(clicked()), widget_download, SLOT(hide()));
    QObject::connect(PageDownloads, SIGNAL(clicked()), widget_download, SLOT(show()));
    QObject::connect(PageDownloads, SIGNAL(clicked()), widget_connection, SLOT(hide()));
    QObject::connect(PageDownloads, SIGNAL(clicked()), widget_general, SLOT(hide()));
    // UseProxyServer enables the whole proxy block, including SpecifiedProxyWidget and
    // ProxyAuthenticationWidget. Qt keeps children disabled while their parent is, whatever their
    // own setting.
    QObject::connect(UseProxyServer, SIGNAL(toggled(bool)), ProxyServerWidget, SLOT(setEnabled(bool)));
    // Checking the automatic radio disables the address and port block. Checking the other radio
    // unchecks it, and its toggled(false) re-enables the block.
    QObject::connect(AutomaticallyDetectProxyServerSettings, SIGNAL(toggled(bool)), SpecifiedProxyWidget, SLOT(setDisabled(bool)));
    // Both folder radios drive CustomDirectoriesWidget: checking the current-folder one disables
    // it, and checking the custom one enables it.
    QObject::connect(MoveToCurrentFolder, SIGNAL(toggled(bool)), CustomDirectoriesWidget, SLOT(setDisabled(bool)));
    QObject::connect(MoveToCustomFolder, SIGNAL(toggled(bool)), CustomDirectoriesWidget, SLOT(setEnabled(bool)));
    QObject::connect(PageReports, SIGNAL(clicked()), widget_connection, SLOT(hide()));
    QObject::connect(PageReports, SIGNAL(clicked()), widget_download, SLOT(hide()));
    QObject::connect(PageReports, SIGNAL(clicked()), widget_general, SLOT(hide()));
    QObject::connect(PageReports, SIGNAL(clicked()), widget_LogSettings, SLOT(show()));
    QObject::connect(PageConnections, SIGNAL(clicked()), widget_LogSettings, SLOT(hide()));
    QObject::connect(PageDownloads, SIGNAL(clicked()), widget_LogSettings, SLOT(hide()));
    QObject::connect(PageGeneral, SIGNAL(clicked()), widget_LogSettings, SLOT(hide()));
    QObject::connect(AddIconToTray, SIGNAL(toggled(bool)), TrayIconConfigurationWidget, SLOT(setEnabled(bool)));
    QObject::connect(SaveReportsToFile, SIGNAL(toggled(bool)), WidgetReportFileName, SLOT(setEnabled(bool)));
    QObject::connect(Cancel, SIGNAL(clicked()), dialog, SLOT(reject()));
    // Each toggled value passes straight to setEnabled or setDisabled. A retention radio turning
    // off therefore flips NumDayLifeLOgFileValue back, just as one turning on flips it.
    QObject::connect(NoChangeLogFile, SIGNAL(toggled(bool)), NumDayLifeLOgFileValue, SLOT(setDisabled(bool)));
    QObject::connect(DeleteIfNumDay, SIGNAL(toggled(bool)), NumDayLifeLOgFileValue, SLOT(setEnabled(bool)));
    QObject::connect(DeleteIfSize, SIGNAL(toggled(bool)), NumDayLifeLOgFileValue, SLOT(setDisabled(bool)));
    // Both proxy-mode radios force a repaint of ByPassProxyServer whenever they change.
    QObject::connect(UseSpecifiedProxyServerSettings, SIGNAL(toggled(bool)), ByPassProxyServer, SLOT(repaint()));
    QObject::connect(AutomaticallyDetectProxyServerSettings, SIGNAL(toggled(bool)), ByPassProxyServer, SLOT(repaint()));
    QObject::connect(UseAuthenticationProxyServer, SIGNAL(toggled(bool)), ProxyAuthenticationWidget, SLOT(setEnabled(bool)));
    // SourceCustom's toggled flips SourceQuorvaneServer with toggle(), whichever way SourceCustom
    // moves. Checking SourceCustom unchecks the server option. That option's toggled(false) then
    // re-enables SourceCustomPath and ButtonSelectSourceFolder through the next two connections.
    QObject::connect(SourceCustom, SIGNAL(toggled(bool)), SourceQuorvaneServer, SLOT(toggle()));
    QObject::connect(SourceQuorvaneServer, SIGNAL(toggled(bool)), SourceCustomPath, SLOT(setDisabled(bool)));
    QObject::connect(SourceQuorvaneServer, SIGNAL(toggled(bool)), ButtonSelectSourceFolder, SLOT(setDisabled(bool)));
    // SizeLogFileValue is disabled while DeleteIfNumDay or NoChangeLogFile is toggled on, and
    // re-enabled when either toggles off.
    QObject::connect(DeleteIfNumDay, SIGNAL(toggled(bool)), SizeLogFileValue, SLOT(setDisabled(bool)));
    QObject::connect(NoChangeLogFile, SIGNAL(toggled(bool)), SizeLogFileValue, SLOT(setDisabled(bool)));

    Ok->setDefault(true);
    Apply->setDefault(true);

    // Connects any dialog slot named on_<objectName>_<signal>, so the object names set through
    // make also decide this wiring.
    QMetaObject::connectSlotsByName(dialog);
}

void SettingsClass::retranslateUi(QDialog* dialog)
{
    // Each text goes through QCoreApplication::translate under the SettingsClass context, with the
    // Russian source string as the key. Without a matching translation, the source string itself
    // is shown. Editing a source string changes the key that is looked up.
    const auto tr = [](const char* text) { return QCoreApplication::translate("SettingsClass", text); };
    dialog->setWindowTitle(tr("Dialog"));
    Group_Name->setText(tr("Общие настройки"));
    SettingsHeaderWindowName->setText(tr("Настройки"));
    RestoreSettings->setText(tr("Восстановить настройки по умолчанию"));
    Ok->setText(tr("ОК"));
    Cancel->setText(tr("Отмена"));
    Apply->setText(tr("Применить"));
    PageGeneral->setText(tr("Общие"));
    PageConnections->setText(tr("Соединение"));
    PageDownloads->setText(tr("Загрузка"));
    PageReports->setText(tr("Отчеты"));
    // An empty key sequence leaves PageReports with no shortcut.
    PageReports->setShortcut(QKeySequence(QString()));

    groupNameConnections->setText(tr("Параметры соединения"));
    UseProxyServer->setText(tr("Использовать прокси-сервер"));
    UsePassiveFtpMode->setText(tr("Использовать пассивный режим FTP, если возможно"));
    AutomaticallyDetectProxyServerSettings->setText(tr("Автоматически определять настройки прокси-сервера"));
    ByPassProxyServer->setText(tr("Не использовать прокси-сервер для локальных адресов"));
    UseAuthenticationProxyServer->setText(tr("Использовать аутентификацию на прокси-сервере"));
    UseSpecifiedProxyServerSettings->setText(tr("Использовать указанные настройки прокси-сервера"));
    labelProxyAdress->setText(tr("Адрес"));
    labelProxyPort->setText(tr("Порт"));
    Label_FileName_5->setText(tr(":"));
    labelLoginProxyPassword->setText(tr("Пароль"));
    labelLoginProxyName->setText(tr("Имя пользователя"));
    // An empty input mask removes any mask from the password field.
    PasswordProxyServer->setInputMask(QString());
    labelTimeOutConnection->setText(tr("Тайм-аут соединения (не более 360 секунд)"));
    labelHeaderTextOptionConnection->setText(tr("Параметры соединения\nи соединения через прокси-сервер"));
    SpaceConnection->setText(tr("Соединение"));
    SpaceProxyServer->setText(tr("Прокси-сервер"));
    widget_connection->setAccessibleName(QString());

    pushButton_reportFileSettings->setText(tr("Settings"));
    AddIconToTray->setText(tr("Показывать значок программы в области уведомлений"));
    CreateCrashDumpFile->setText(tr("Создавать дамп памяти при сбое"));
    TurnTrace->setText(tr("Включить трассировку"));
    AgreedWithVesk->setText(tr("Отправлять статистику в службу сетевой статистики"));
    groupNameGeneral->setText(tr("Общие настройки"));
    labelGeneral->setText(tr("Общие"));
    labelHeaderTextGeneralSettings->setText(tr("Общие параметры работы программы и значка в области уведомлений"));
    AnimateIcon->setText(tr("Анимировать значок в области уведомлений"));
    MinimizeProgramUponTermination->setText(QString());
    label->setText(tr("Element for debug--->"));
    widget_general->setAccessibleName(QString());

    pushButton_reportFileSettings_2->setText(tr("Settings"));
    groupNameDownload->setText(tr("Параметры загрузки"));
    SpacelMoveUpdatesToFolder->setText(tr("Папки для обновлений"));
    SpacelSourceOfUpdates->setText(tr("Источник обновлений"));
    SpacelAdvancedSettings->setText(tr("Дополнительные настройки"));
    DownloadPatches->setText(tr("Загружать патчи"));
    RetranslateDiffs->setText(tr("Загружать разностные обновления"));
    labelDownloadLocalizations->setText(tr("Загружаемые локализации"));
    labelHeaderTextOptionDownloads->setText(tr("Параметры загрузки и папки для загруженных файлов"));
    ClearTempFolder->setText(tr("Очищать временную папку после загрузки"));
    MoveToCustomFolder->setText(tr("Использовать указанные папки"));
    MoveToCurrentFolder->setText(tr("Использовать текущую папку"));
    labelUpdatesFolder->setText(tr("Папка обновлений"));
    ButtonSelectUpdatesFolder->setText(tr("..."));
    labelTempFolder->setText(tr("Временная папка"));
    ButtonSelectTempFolder->setText(tr("..."));
    SourceQuorvaneServer->setText(tr("Серверы обновлений Quorvane"));
    SourceCustom->setText(tr("Другой источник"));
    ButtonSelectSourceFolder->setText(tr("..."));
    widget_download->setAccessibleName(QString());

    labelGroupDesc->setText(tr("Настройки файла отчета о загрузках"));
    SaveReportsToFile->setText(tr("Сохранять отчет в файл"));
    labelReports->setText(tr("Отчеты"));
    labelSizeLog->setText(tr("Размер отчета"));
    SizeLogFileText->setText(tr("Размер файла"));
    headerReports->setText(tr("Отчеты"));
    labelReportFileName->setText(tr("Имя файла"));
    pushButtonSelectReportName->setText(tr("..."));
    AppendToPreviousFile->setText(tr("Дописывать в предыдущий отчет"));
    // Clears the report file name, so calling retranslateUi again after the user has typed one
    // empties the field.
    ReportFileName->setText(QString());
    DataAccessedLogFileText->setText(tr("Последнее обращение"));
    clearReport->setText(tr("Очистить отчет"));
    DataModifiedLogFileText->setText(tr("Последнее изменение"));
    DataCreatedLogFileText->setText(tr("Создан"));
    DeleteIfSize->setText(tr("RadioButton"));
    // An empty input mask leaves the size field free-form.
    SizeLogFileValue->setInputMask(QString());
    UnitText->setText(tr("Kb"));
    DeleteIfNumDay->setText(tr("RadioButton"));
    label_2->setText(QString());
    NoChangeLogFile->setText(tr("RadioButton"));
}
