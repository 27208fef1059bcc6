/*
 * Builds and drives the updater's fixed-size main window. UpdaterClass::setupUi creates every
 * child at an absolute position inside a 640×462 window, styles each one through a selector on its
 * object name, and sets the tab chain and placeholder texts. UpdaterView runs setupUi, registers
 * the widgets whose texts come from localisation in the View registry, and re-emits button clicks
 * as its own signals. Callers then switch between configuration mode, with Start shown, and
 * downloading mode, with Stop and progress shown; they feed progress and status texts and finish
 * with setCodeSucs, which shows a green or red result line.
 */
#include "main_window/updater_view.h"

#include "base/form_helpers.h"
#include "base/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolTip>

#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"

namespace {

// The green and red pairs colour the result line in setCodeSucs: the bold styles go on the
// DownloadErrorText caption, the plain ones on the ReturnCodeDesc text.
const QString kGreenBoldStyle = QStringLiteral("font: 12px Tahoma;color: rgb(27, 147, 87);font-weight: bold;");
const QString kGreenStyle = QStringLiteral("font: 12px Tahoma;color: rgb(27, 147, 87);");
const QString kRedBoldStyle = QStringLiteral("font: 12px Tahoma;color: rgb(255, 0, 0);font-weight: bold;");
const QString kRedStyle = QStringLiteral("font: 12px Tahoma;color: rgb(255, 0, 0);");
// setCodeSucs searches the result message for this key and kUpToDateKey as substrings; either one
// makes the line green.
const QString kSuccessKey = QStringLiteral("Retranslation_successful");
const QString kUpToDateKey = QStringLiteral("All_files_are_up-to-date");
// Shown, from the Results section, when the result message has no text of its own there.
const QString kSomethingWrongKey = QStringLiteral("Something_gone_wrong");
const QString kResultsPrefix = QStringLiteral("Results");
const QString kEllipsis = QStringLiteral("...");

// The id selector limits the rule to the one named widget, so children do not inherit it. For
// example, blackStyle("ButtonExit", true) gives a "#ButtonExit" block with the Tahoma 12px black
// font plus 10px left and right padding.
QString blackStyle(const char* name, bool padded = false)
{
    QString style = QStringLiteral("#%1\n{\nfont: 12px \"Tahoma\";\ncolor: rgb(0,0,0);\n").arg(QLatin1String(name));
    if (padded)
        style += QStringLiteral("padding-left: 10px;\npadding-right: 10px;\n");
    return style + QStringLiteral("}");
}

// The placeholders are %1 the name, %2 the colour, %3 the disabled colour and %4 the alignment.
// The sheet gives a borderless, underlined push button that loses its underline on hover and keeps
// it when disabled.
QString linkStyle(const char* name, const char* colour, const char* disabledColour, const char* align)
{
    return QStringLiteral("#%1\n{\nborder: none;\ntext-align: %4;\nfont: 12px \"Tahoma\";\ncolor: %2;\n"
                          "text-decoration: underline;\n}\n#%1:hover\n{\ntext-decoration: none;\n}\n"
                          "#%1:disabled\n{\ncolor: %3;\ntext-decoration: underline;\n}")
        .arg(QLatin1String(name), QLatin1String(colour), QLatin1String(disabledColour), QLatin1String(align));
}

// Used for the header and footer strips: a light green background with an image pinned top right
// and a 1px bottom border.
QString bannerStyle(const char* name, const char* image)
{
    return QStringLiteral("#%1\n{\nbackground-image: url(%2);\nbackground-position: top right;\n"
                          "background-repeat: no-repeat;\nbackground-color: #f5fce5;\n"
                          "border-bottom: 1px solid #adc6b0;\n}")
        .arg(QLatin1String(name), QLatin1String(image));
}

// The object name set here is what the id selectors, connectSlotsByName and the constructor's
// registry all key on, so renaming a widget means updating all three.
template <typename T>
T* named(T* object, const char* name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// A negative spacing leaves the style's default spacing in place. The margins are zeroed so the
// row fills its holder exactly.
QHBoxLayout* rowLayout(QWidget* holder, const char* name, int spacing)
{
    auto* layout = named(new QHBoxLayout(holder), name);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Height is pinned to 23px by equal minimum and maximum; 16777215 is Qt's maximum widget size, so
// width is limited only by minWidth.
QPushButton* fixedHeightButton(QWidget* parent, const char* name, int minWidth)
{
    auto* button = named(new QPushButton(parent), name);
    button->setMinimumSize(minWidth, 23);
    button->setMaximumSize(16777215, 23);
    button->setStyleSheet(blackStyle(name, true));
    return button;
}

}  // namespace

// An object name the window already has is kept; "UpdaterClass" is set only when it has none.
void UpdaterClass::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("UpdaterClass"));
    // Equal minimum, maximum and initial size make the window non-resizable, which every absolute
    // geometry below depends on.
    window->resize(640, 462);
    window->setMinimumSize(640, 462);
    window->setMaximumSize(640, 462);
    window->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    window->setStyleSheet(QStringLiteral("#aplication_header_text\n{\nfont: 12px \"Tahoma\";\ncolor: rgb(0,0,0);\n}\n"));

    centralwidget = named(new QWidget(window), "centralwidget");
    centralwidget->setMaximumSize(640, 462);
    centralwidget->setCursor(Qt::ArrowCursor);
    // Selected by name like every sheet: a bare rule would paint every child white,
    // over the footer's links and the header's logos.
    centralwidget->setStyleSheet(QStringLiteral("#centralwidget\n{\nbackground-color: rgb(255, 255, 255);\n}"));

    Header_Background = named(new QFrame(centralwidget), "Header_Background");
    Header_Background->setGeometry(0, 0, 640, 78);
    Header_Background->setFrameShape(QFrame::NoFrame);
    Header_Background->setFrameShadow(QFrame::Plain);
    Header_Background->setLineWidth(0);
    Header_Background->setStyleSheet(bannerStyle("Header_Background", ":/Backgrounds/UPD_Images/header_backgound.png"));
    UPD_Logo = named(new QFrame(Header_Background), "UPD_Logo");
    UPD_Logo->setGeometry(10, 20, 101, 51);
    UPD_Logo->setFrameShape(QFrame::NoFrame);
    UPD_Logo->setFrameShadow(QFrame::Raised);
    UPD_Logo->setStyleSheet(QStringLiteral("#UPD_Logo\n{\nbackground-image: url(:/Backgrounds/UPD_Images/UPD_Logo.png);\n"
                                           "background-position: top left;\nbackground-repeat: no-repeat;\n}"));
    QR_Logo = named(new QFrame(Header_Background), "QR_Logo");
    QR_Logo->setGeometry(452, 8, 201, 77);
    QR_Logo->setFrameShape(QFrame::NoFrame);
    QR_Logo->setFrameShadow(QFrame::Plain);
    QR_Logo->setLineWidth(0);
    QR_Logo->setStyleSheet(QStringLiteral("#QR_Logo\n{\nbackground-image: url(:/Backgrounds/UPD_Images/QR_Logo.png);\n"
                                          "background-repeat: no-repeat;\n}"));

    // The footer strip begins at y 430, directly on line1_2, and its links and Exit button sit in
    // a row layout rather than at absolute positions.
    Footer_Backgound = named(new QFrame(centralwidget), "Footer_Backgound");
    Footer_Backgound->setGeometry(0, 430, 640, 34);
    Footer_Backgound->setFrameShape(QFrame::NoFrame);
    Footer_Backgound->setFrameShadow(QFrame::Plain);
    Footer_Backgound->setLineWidth(0);
    Footer_Backgound->setStyleSheet(bannerStyle("Footer_Backgound", ":/Backgrounds/UPD_Images/footer_backgound.png"));
    layoutWidget = named(new QWidget(Footer_Backgound), "layoutWidget");
    layoutWidget->setGeometry(0, 0, 641, 36);
    // The row runs: a 10px gap, About, a 10px gap, New version, an expanding spacer that pushes
    // Exit to the right, then a 10px right margin.
    auto* horizontalLayout = rowLayout(layoutWidget, "horizontalLayout", 0);
    ButtonAboutLnk = named(new QPushButton(layoutWidget), "ButtonAboutLnk");
    ButtonAboutLnk->setCursor(Qt::PointingHandCursor);
    ButtonAboutLnk->setStyleSheet(linkStyle("ButtonAboutLnk", "rgb(255, 255, 255)", "rgb(255, 255, 255)", "right"));
    ButtonNewVerLnk = named(new QPushButton(layoutWidget), "ButtonNewVerLnk");
    ButtonNewVerLnk->setCursor(Qt::PointingHandCursor);
    ButtonNewVerLnk->setStyleSheet(linkStyle("ButtonNewVerLnk", "rgb(255, 255, 255)", "rgb(255, 255, 255)", "right"));
    ButtonExit = fixedHeightButton(layoutWidget, "ButtonExit", 100);
    ButtonExit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout->addItem(spacer(10, 34, QSizePolicy::Fixed));
    horizontalLayout->addWidget(ButtonAboutLnk);
    horizontalLayout->addItem(spacer(10, 34, QSizePolicy::Fixed));
    horizontalLayout->addWidget(ButtonNewVerLnk);
    horizontalLayout->addItem(spacer(13, 34, QSizePolicy::Expanding));
    horizontalLayout->addWidget(ButtonExit);
    horizontalLayout->addItem(spacer(10, 34, QSizePolicy::Fixed));

    // Each label is placed absolutely on the central widget and gets its own black sheet through
    // its object name.
    auto label = [this](const char* name, int x, int y, int w, int h) {
        auto* result = named(new QLabel(centralwidget), name);
        result->setGeometry(x, y, w, h);
        result->setStyleSheet(blackStyle(name));
        return result;
    };
    ShedulerNextStart = label("ShedulerNextStart", 10, 319, 471, 20);
    LpxcLastUpdate = label("LpxcLastUpdate", 10, 259, 471, 16);
    // Stays hidden until setLastConfigurationUpdateText first gives it text.
    LpxcLastUpdate->hide();

    scrollArea = named(new QScrollArea(centralwidget), "scrollArea");
    scrollArea->setGeometry(10, 120, 622, 121);
    scrollArea->setFrameShape(QFrame::Box);
    scrollArea->setFrameShadow(QFrame::Plain);
    scrollArea->setWidgetResizable(true);
    // The contents widget starts with no parent; QScrollArea::setWidget then reparents it and
    // takes ownership.
    scrollAreaWidgetContents = named(new QWidget(), "scrollAreaWidgetContents");
    scrollAreaWidgetContents->setGeometry(0, 0, 620, 119);
    componentsList = named(new QListWidget(scrollAreaWidgetContents), "componentsList");
    componentsList->setGeometry(0, 0, 621, 121);
    componentsList->setStyleSheet(blackStyle("componentsList"));
    componentsList->setFrameShape(QFrame::NoFrame);
    // The list only displays product names; it offers no selection.
    componentsList->setSelectionMode(QAbstractItemView::NoSelection);
    // Sample rows that setComponentsNames clears and replaces.
    for (int i = 0; i < 6; ++i)
        componentsList->addItem(QStringLiteral("Продукт %1").arg(i + 1));
    scrollArea->setWidget(scrollAreaWidgetContents);

    auto line = [this](const char* name, int x, int y, int w, int h) {
        auto* result = named(new QFrame(centralwidget), name);
        result->setGeometry(x, y, w, h);
        result->setFrameShape(QFrame::HLine);
        result->setFrameShadow(QFrame::Plain);
        result->setStyleSheet(QStringLiteral("border-color: rgb(0, 0, 0);"));
        return result;
    };
    line1 = line("line1", 0, 67, 641, 20);
    line1_2 = line("line1_2", 0, 430, 640, 1);

    AplicationHeaderText = label("AplicationHeaderText", 10, 96, 301, 21);
    ButtonViewSelectApplicatoins = named(new QPushButton(centralwidget), "ButtonViewSelectApplicatoins");
    ButtonViewSelectApplicatoins->setGeometry(480, 90, 151, 23);
    ButtonViewSelectApplicatoins->setMinimumWidth(125);
    ButtonViewSelectApplicatoins->setStyleSheet(blackStyle("ButtonViewSelectApplicatoins"));
    ShedulerState = label("ShedulerState", 10, 280, 471, 16);
    UpdLastText = label("UpdLastText", 10, 300, 471, 16);

    // Start and Stop occupy the same spot at y 399; the mode switches show one and hide the other.
    ButtonStart = named(new QPushButton(centralwidget), "ButtonStart");
    ButtonStart->setGeometry(11, 399, 151, 23);
    ButtonStart->setStyleSheet(blackStyle("ButtonStart"));
    ButtonStart->setAutoDefault(false);
    ButtonStart->setFlat(false);
    ButtonStop = fixedHeightButton(centralwidget, "ButtonStop", 100);
    ButtonStop->setGeometry(10, 399, 171, 23);
    ButtonStop->setAutoDefault(false);

    // The progress area at y 340 is overlapped by DownloadSuccesWidget and CodeSucsesedWidget at y
    // 346. switchToDownloadingMode hides both result widgets, and setCodeSucs hides this area
    // before showing its result.
    LoadingUpdatesWidget = named(new QWidget(centralwidget), "LoadingUpdatesWidget");
    LoadingUpdatesWidget->setGeometry(10, 340, 622, 51);
    LoadingUpdatesWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    LoadingUpdatesProgress = named(new QProgressBar(LoadingUpdatesWidget), "LoadingUpdatesProgress");
    LoadingUpdatesProgress->setGeometry(0, 30, 621, 20);
    LoadingUpdatesProgress->setRange(0, 100);
    // A placeholder value; setPercentsDownloaded overwrites it, and the range 0 to 100 matches its
    // percentages.
    LoadingUpdatesProgress->setValue(24);
    LoadingUpdatesProgress->setTextVisible(false);
    // The bar's own text is hidden; LoadedValue shows the percentage instead.
    LoadingUpdatesProgress->setFormat(QStringLiteral("%p%"));
    horizontalLayoutWidget = named(new QWidget(LoadingUpdatesWidget), "horizontalLayoutWidget");
    horizontalLayoutWidget->setGeometry(0, 6, 621, 22);
    auto* horizontalLayout_2 = rowLayout(horizontalLayoutWidget, "horizontalLayout_2", -1);
    Downloads = named(new QLabel(horizontalLayoutWidget), "Downloads");
    Downloads->setStyleSheet(blackStyle("Downloads"));
    DownloadFileName = named(new QLabel(horizontalLayoutWidget), "DownloadFileName");
    DownloadFileName->setEnabled(false);
    DownloadFileName->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    DownloadFileName->setMinimumSize(120, 16);
    DownloadFileName->setMaximumSize(271, 16);
    DownloadFileName->setStyleSheet(blackStyle("DownloadFileName"));
    LoadedValue = named(new QLabel(horizontalLayoutWidget), "LoadedValue");
    LoadedValue->setStyleSheet(blackStyle("LoadedValue"));
    LoadedValue->setOpenExternalLinks(false);
    horizontalLayout_2->addWidget(Downloads);
    horizontalLayout_2->addWidget(DownloadFileName);
    horizontalLayout_2->addItem(spacer(40, 20, QSizePolicy::Expanding));
    horizontalLayout_2->addWidget(LoadedValue);

    // Both labels are hidden by the constructor but are still registered, so they receive
    // translated text.
    StopDownloadingAndExit = named(new QLabel(centralwidget), "StopDownloadingAndExit");
    StopDownloadingAndExit->setGeometry(260, 410, 46, 13);
    ApplyChangesAfterDownloading = named(new QLabel(centralwidget), "ApplyChangesAfterDownloading");
    ApplyChangesAfterDownloading->setGeometry(330, 410, 46, 13);

    DownloadSuccesWidget = named(new QWidget(centralwidget), "DownloadSuccesWidget");
    DownloadSuccesWidget->setGeometry(10, 346, 621, 21);
    layoutWidget_2 = named(new QWidget(DownloadSuccesWidget), "layoutWidget_2");
    layoutWidget_2->setGeometry(0, 0, 621, 61);
    auto* horizontalLayout_4 = rowLayout(layoutWidget_2, "horizontalLayout_4", 0);
    DownloadSuccesText = named(new QLabel(layoutWidget_2), "DownloadSuccesText");
    DownloadSuccesText->setStyleSheet(QStringLiteral(
        "#DownloadSuccesText\n{\nfont: 12px \"Tahoma\";\ncolor: rgb(27, 147, 87);\nfont-weight: bold;\n}\n"));
    horizontalLayout_4->addWidget(DownloadSuccesText);
    horizontalLayout_4->addItem(spacer(5, 20, QSizePolicy::Fixed));

    CodeSucsesedWidget = named(new QWidget(centralwidget), "CodeSucsesedWidget");
    CodeSucsesedWidget->setGeometry(10, 346, 621, 21);
    layoutWidget_3 = named(new QWidget(CodeSucsesedWidget), "layoutWidget_3");
    layoutWidget_3->setGeometry(0, 0, 621, 22);
    auto* horizontalLayout_5 = rowLayout(layoutWidget_3, "horizontalLayout_5", 0);
    DownloadErrorText = named(new QLabel(layoutWidget_3), "DownloadErrorText");
    DownloadErrorText->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    DownloadErrorText->setStyleSheet(QStringLiteral(
        "#DownloadErrorText\n{\nfont: 12px \"Tahoma\";\ncolor: rgb(255, 0, 0);\nfont-weight: bold;\n}"));
    ReturnCodeDesc = named(new QLabel(layoutWidget_3), "ReturnCodeDesc");
    ReturnCodeDesc->setEnabled(false);
    ReturnCodeDesc->setMinimumSize(120, 16);
    // The result takes the rest of the line, right after its caption.
    ReturnCodeDesc->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ReturnCodeDesc->setMaximumSize(16777215, 16);
    ReturnCodeDesc->setStyleSheet(QStringLiteral("#ReturnCodeDesc\n{\nfont: 12px \"Tahoma\";\ncolor: rgb(255, 0, 0);\n}"));
    horizontalLayout_5->addWidget(DownloadErrorText);
    horizontalLayout_5->addItem(spacer(5, 20, QSizePolicy::Fixed));
    horizontalLayout_5->addWidget(ReturnCodeDesc);

    layoutWidget1 = named(new QWidget(centralwidget), "layoutWidget1");
    layoutWidget1->setGeometry(310, 280, 328, 25);
    auto* horizontalLayout_6 = rowLayout(layoutWidget1, "horizontalLayout_6", 0);
    // Like ButtonViewSettings, it is right-aligned within its row by an expanding spacer before it
    // and a 10px fixed gap after it.
    ButtonScheduler = fixedHeightButton(layoutWidget1, "ButtonScheduler", 125);
    horizontalLayout_6->addItem(spacer(118, 20, QSizePolicy::Expanding));
    horizontalLayout_6->addWidget(ButtonScheduler);
    horizontalLayout_6->addItem(spacer(10, 20, QSizePolicy::Fixed));

    layoutWidget2 = named(new QWidget(centralwidget), "layoutWidget2");
    layoutWidget2->setGeometry(401, 400, 241, 25);
    auto* horizontalLayout_7 = rowLayout(layoutWidget2, "horizontalLayout_7", 0);
    ButtonViewSettings = fixedHeightButton(layoutWidget2, "ButtonViewSettings", 125);
    ButtonViewSettings->setLayoutDirection(Qt::RightToLeft);
    ButtonViewSettings->setAccessibleName(QString());
    horizontalLayout_7->addItem(spacer(40, 20, QSizePolicy::Expanding));
    horizontalLayout_7->addWidget(ButtonViewSettings);
    horizontalLayout_7->addItem(spacer(10, 20, QSizePolicy::Fixed));

    horizontalLayoutWidget_2 = named(new QWidget(centralwidget), "horizontalLayoutWidget_2");
    horizontalLayoutWidget_2->setGeometry(297, 318, 331, 22);
    auto* horizontalLayout_3 = rowLayout(horizontalLayoutWidget_2, "horizontalLayout_3", -1);
    ButtonLogWindowLink = named(new QPushButton(horizontalLayoutWidget_2), "ButtonLogWindowLink");
    ButtonLogWindowLink->setMinimumSize(140, 0);
    ButtonLogWindowLink->setMaximumSize(370, 16777215);
    ButtonLogWindowLink->setCursor(Qt::PointingHandCursor);
    ButtonLogWindowLink->setStyleSheet(linkStyle("ButtonLogWindowLink", "rgb(0, 0, 255)", "rgb(175, 175, 175)", "right"));
    horizontalLayout_3->addItem(spacer(40, 20, QSizePolicy::Expanding));
    horizontalLayout_3->addWidget(ButtonLogWindowLink);

    window->setCentralWidget(centralwidget);

    // Tab walks the window from top to bottom: the product list, the schedule and the
    // report, the run and the settings, then the footer.
    const std::initializer_list<QWidget*> tabChain{ButtonViewSelectApplicatoins, componentsList, ButtonScheduler,
                                                   ButtonLogWindowLink, ButtonStart, ButtonStop, ButtonViewSettings,
                                                   ButtonAboutLnk, ButtonNewVerLnk, ButtonExit};
    // Links each widget to the next one. The list must hold at least one widget, since it + 1 on
    // an empty list would step past its end.
    for (auto it = tabChain.begin(); it + 1 != tabChain.end(); ++it)
        QWidget::setTabOrder(*it, *(it + 1));

    // Start is the default button, so Enter triggers it; the other buttons are explicitly cleared
    // of that role.
    ButtonStart->setDefault(true);
    for (QPushButton* button : {ButtonExit, ButtonViewSelectApplicatoins, ButtonStop, ButtonScheduler, ButtonViewSettings})
        button->setDefault(false);

    // Placeholder texts until the localisation arrives.
    window->setWindowTitle(QStringLiteral("MainWindow"));
    ButtonAboutLnk->setText(QStringLiteral("О программе"));
    ButtonNewVerLnk->setText(QStringLiteral("Новая версия"));
    ButtonExit->setText(QStringLiteral("Выход"));
    ShedulerNextStart->setText(QStringLiteral("Следующий запуск:"));
    AplicationHeaderText->setText(QStringLiteral("Приложения"));
    ButtonViewSelectApplicatoins->setText(QStringLiteral("Выбрать"));
    ShedulerState->setText(QStringLiteral("Расписание:"));
    UpdLastText->setText(QStringLiteral("Последнее обновление:"));
    ButtonStart->setText(QStringLiteral("Старт"));
    ButtonStop->setText(QStringLiteral("Стоп"));
    Downloads->setText(QStringLiteral("Загрузка:"));
    DownloadFileName->setText(QStringLiteral("file name"));
    LoadedValue->setText(QStringLiteral("0"));
    StopDownloadingAndExit->setText(QStringLiteral("TextLabel"));
    ApplyChangesAfterDownloading->setText(QStringLiteral("TextLabel"));
    ButtonScheduler->setText(QStringLiteral("Расписание"));
    ButtonViewSettings->setText(QStringLiteral("Настройки"));
    ButtonLogWindowLink->setText(QStringLiteral("Отчет"));
    // Connects any window slots named on_<object>_<signal> to the children by the object names set
    // above, so it must come after every named() call.
    QMetaObject::connectSlotsByName(window);
}

// A null manager throws before any widget is built.
UpdaterView::UpdaterView(ILocalizationManager* localizationManager)
    : localizationManager(localizationManager)
{
    if (!localizationManager)
        throw ArgumentException("localizationManager");
    ui.setupUi(this);

    // Each widget is registered under its own object name, and retranslateWidgets later reaches
    // the widget through that name; a widget left off this list keeps its placeholder text.
    const std::initializer_list<QWidget*> texts = {
        ui.ButtonStop, ui.ButtonViewSettings, ui.ButtonStart, ui.ButtonScheduler, ui.ButtonExit,
        ui.AplicationHeaderText, ui.Downloads, ui.ShedulerNextStart, ui.ShedulerState, ui.UpdLastText,
        ui.ButtonNewVerLnk, ui.ButtonAboutLnk, ui.ButtonLogWindowLink, ui.ButtonViewSelectApplicatoins,
        ui.StopDownloadingAndExit, ui.ApplyChangesAfterDownloading, ui.DownloadErrorText};
    for (QWidget* widget : texts)
        insertWidget(widget, widget->objectName());

    // Each connect call is evaluated before track runs, so every connection is attempted and a
    // single exception reports that at least one failed.
    bool connected = true;
    auto track = [&connected](const QMetaObject::Connection& connection) { connected = connected && connection; };
    track(connect(localizationManager, SIGNAL(languageChanged()), this, SLOT(languageChanged())));
    track(connect(ui.ButtonStart, SIGNAL(clicked()), this, SIGNAL(pushButtonStart())));
    track(connect(ui.ButtonScheduler, SIGNAL(clicked()), this, SIGNAL(pushButtonScheduler())));
    track(connect(ui.ButtonViewSelectApplicatoins, SIGNAL(clicked()), this, SIGNAL(pushButtonViewSelectApplicatoins())));
    track(connect(ui.ButtonViewSettings, SIGNAL(clicked()), this, SIGNAL(pushButtonViewSettings())));
    track(connect(ui.ButtonExit, SIGNAL(clicked()), this, SIGNAL(pushButtonExit())));
    track(connect(ui.ButtonStop, SIGNAL(clicked()), this, SIGNAL(pushButtonStop())));
    track(connect(ui.ButtonAboutLnk, SIGNAL(clicked()), this, SIGNAL(pushButtonAbout())));
    // The New version link is handled here by opening the help page, rather than being re-emitted
    // like the other buttons.
    track(connect(ui.ButtonNewVerLnk, SIGNAL(clicked()), this, SLOT(checkUpdates())));
    track(connect(ui.ButtonLogWindowLink, SIGNAL(clicked()), this, SIGNAL(pushButtonReportScreen())));
    if (!connected)
        throw RuntimeInitializationException("View signals initialize failed");

    // Starts in configuration mode: the progress area and Stop are hidden and Start is shown.
    switchToConfigurationMode();
    ui.ButtonStart->setFocus(Qt::OtherFocusReason);
    ui.StopDownloadingAndExit->hide();
    ui.ApplyChangesAfterDownloading->hide();
    ui.DownloadSuccesWidget->hide();
    ui.CodeSucsesedWidget->hide();

    // setFont on LoadingUpdatesWidget propagates to its child labels and bar, except where a
    // child's own sheet sets a font.
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    ui.DownloadErrorText->setFont(font);
    ui.LoadingUpdatesWidget->setFont(font);
    ui.DownloadSuccesText->setFont(font);
}

UpdaterView::~UpdaterView() = default;

void UpdaterView::registerWidget(QWidget* widget, const QString& name)
{
    insertWidget(widget, name);
}

// The label starts hidden, so the first text makes it visible; later calls only replace the text.
void UpdaterView::setLastConfigurationUpdateText(const QString& text)
{
    ui.LpxcLastUpdate->setText(text);
    if (!ui.LpxcLastUpdate->isVisible())
        ui.LpxcLastUpdate->show();
}

void UpdaterView::setLastUpdateText(const QString& text)
{
    ui.UpdLastText->setText(text);
    // adjustSize resizes the label to fit its text instead of keeping the 471px width from
    // setupUi.
    ui.UpdLastText->adjustSize();
}

void UpdaterView::setShedulerStateText(const QString& text)
{
    ui.ShedulerState->setText(text);
    ui.ShedulerState->adjustSize();
}

void UpdaterView::setNextStartText(const QString& text)
{
    ui.ShedulerNextStart->setText(text);
    ui.ShedulerNextStart->adjustSize();
}

void UpdaterView::setReportLinkEnabled(bool enabled) { ui.ButtonLogWindowLink->setEnabled(enabled); }
void UpdaterView::setStopButtonEnabled(bool enabled) { ui.ButtonStop->setEnabled(enabled); }
void UpdaterView::setStartButtonEnabled(bool enabled) { ui.ButtonStart->setEnabled(enabled); }

void UpdaterView::showFailure(const QString& text, const QString& details)
{
    showFailureBox(localizationManager, text, details);
}

// Connected to the manager's languageChanged signal in the constructor. The title key is looked up
// with an empty section.
void UpdaterView::languageChanged()
{
    retranslateWidgets(localizationManager);
    setWindowTitle(localizationManager->displayText(QStringLiteral("MainConfigurationParametersWindowTitle"), QString()));
}

// Product selection is disabled while downloading, and both result lines are hidden because they
// occupy the same place as the progress area.
void UpdaterView::switchToDownloadingMode()
{
    ui.LoadingUpdatesWidget->show();
    ui.ButtonStop->show();
    ui.ButtonStart->hide();
    ui.ButtonViewSelectApplicatoins->setEnabled(false);
    ui.DownloadSuccesWidget->hide();
    ui.CodeSucsesedWidget->hide();
}

void UpdaterView::switchToConfigurationMode()
{
    ui.LoadingUpdatesWidget->hide();
    ui.ButtonStop->hide();
    // Stop is re-enabled on the way back so it is usable for the next download, even if
    // setStopButtonEnabled(false) was called during this one.
    ui.ButtonStop->setEnabled(true);
    ui.ButtonStart->show();
    ui.ButtonViewSelectApplicatoins->setEnabled(true);
}

void UpdaterView::setDownLoadingFileName(QString downLoadingFileName)
{
    ui.DownloadFileName->setText(downLoadingFileName);
}

// QProgressBar ignores a value outside 0 to 100, but the label shows it anyway; for example, 42
// gives a bar at 42 and the text "42 %".
void UpdaterView::setPercentsDownloaded(int percents)
{
    ui.LoadingUpdatesProgress->setValue(percents);
    ui.LoadedValue->setText(QString::number(percents) + QStringLiteral(" %"));
}

void UpdaterView::setComponentsNames(const QStringList& names)
{
    ui.componentsList->clear();
    ui.componentsList->addItems(names);
}

// The message is a key looked up in the Results section; when it has no text there, the generic
// "something went wrong" text is shown instead.
void UpdaterView::setCodeSucs(QString message)
{
    QString text = localizationManager->text(message, kResultsPrefix);
    if (text.isEmpty())
        text = localizationManager->displayText(kSomethingWrongKey, kResultsPrefix);

    ui.LoadingUpdatesWidget->hide();
    ui.ReturnCodeDesc->setText(text);

    QFont font(QStringLiteral("Tahoma"), 12);
    font.setFamily(QStringLiteral("MS Shell Dlg 2"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    // The space left for the text is the container's width minus the caption's width; for example,
    // 621 − 150 leaves 471px.
    const int room = ui.CodeSucsesedWidget->width() - ui.DownloadErrorText->width();
    if (metrics.horizontalAdvance(text) > room) {
        QToolTip::setFont(font);
        ui.ReturnCodeDesc->setToolTip(text);
        // Characters are dropped from the end until the text fits, then three more to make room
        // for "..."; text that fit at 60 characters is shown as 57 plus the ellipsis, with the
        // full text in the tooltip.
        QString shortened = text;
        while (!shortened.isEmpty() && metrics.horizontalAdvance(shortened) > room)
            shortened.chop(1);
        shortened.chop(3);
        ui.ReturnCodeDesc->setText(shortened + kEllipsis);
    } else {
        // Clears any tooltip left by an earlier, longer result.
        ui.ReturnCodeDesc->setToolTip(QString());
    }

    // Any message that does not contain one of the two success keys is shown in red, including one
    // whose text fell back to the generic error.
    const bool good = message.contains(kSuccessKey) || message.contains(kUpToDateKey);
    ui.ReturnCodeDesc->setStyleSheet(good ? kGreenStyle : kRedStyle);
    ui.DownloadErrorText->setStyleSheet(good ? kGreenBoldStyle : kRedBoldStyle);
    ui.CodeSucsesedWidget->show();
}

void UpdaterView::openKnowledgeBase()
{
    // The topic is combined with the manager's current language into a help address, and the page
    // opens in the desktop browser.
    openHelpLink(localizationManager->language(), "kb");
}

void UpdaterView::checkUpdates()
{
    openHelpLink(localizationManager->language(), "new_version");
}

// The event is neither accepted nor ignored here; the receivers of closeRequest decide whether the
// window closes.
void UpdaterView::closeEvent(QCloseEvent* event)
{
    emit closeRequest(event);
}
