/*
 * Builds the fixed-size schedule dialog in code and drives it. setupUi creates every widget with
 * an object name and a per-name style sheet. The ShedulerView constructor wires the type combo,
 * the language signal and OK, and languageChanged fills the type list. Picking a type runs
 * sheduleTypeChanged, which shows only the period, time or weekday rows that type uses and bounds
 * the period spin box. OK accepts only when a weekday box is checked; otherwise a message box asks
 * for a day and the dialog stays open, while Cancel rejects directly.
 */
#include "sheduler/sheduler_view.h"

#include "base/form_helpers.h"
#include "base/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>

#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"

namespace {

// Passed as the second argument of displayText for the type names and unit texts; the window title
// and message texts pass QString() there instead.
const QString kShedulerPrefix = QStringLiteral("Sheduler");
// Index 0 is Monday. These become the weekday boxes' object names, and so their style-sheet
// selectors, while kWeekdayTexts gives the short captions shown; both arrays must keep the same
// order.
const char* const kWeekdays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kWeekdayTexts[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Returns an ID-selector sheet, so it styles only the widget whose object name equals name. Only a
// size of 12 adds the second font family, and inset adds a right padding; for example
// style("frame", 11) gives #frame { font: 11px "Tahoma"; color: rgb(0,0,0); }.
QString style(const QString& name, int pixels, bool inset = false)
{
    QString sheet = QStringLiteral("#%1\n{\nfont: %2px \"Tahoma\"%3;\ncolor: rgb(0,0,0);\n")
                        .arg(name)
                        .arg(pixels)
                        .arg(pixels == 12 ? QStringLiteral(", \"Suns\"") : QString());
    if (inset)
        sheet += QStringLiteral("padding-right: 10px;\n");
    return sheet + QStringLiteral("}");
}

// Sets the object name and hands back the same pointer, so a widget is created, named and stored
// in one expression; the name must match the one given to style() for its sheet to apply.
template <typename T>
T* named(T* object, const QString& name)
{
    object->setObjectName(name);
    return object;
}

}  // namespace

// Lays out the dialog at fixed pixel positions; every widget is parented to the dialog or one of
// its children, so Qt deletes them with the dialog and the form's raw pointers need no cleanup.
void SheduleForm::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("Shedule"));
    // Equal minimum and maximum sizes make the 410 by 170 window non-resizable.
    dialog->resize(410, 170);
    dialog->setMinimumSize(410, 170);
    dialog->setMaximumSize(410, 170);
    dialog->setSizeIncrement(410, 170);
    dialog->setContextMenuPolicy(Qt::NoContextMenu);
    dialog->setWhatsThis(QString());

    Background = named(new QFrame(dialog), QStringLiteral("Background"));
    Background->setGeometry(0, 0, 411, 171);
    Background->setMinimumSize(411, 171);
    Background->setMaximumSize(411, 171);
    Background->setFrameShape(QFrame::StyledPanel);
    Background->setFrameShadow(QFrame::Raised);
    Background->setStyleSheet(QStringLiteral("#Background\n{\nbackground-color: rgb(255, 255, 255);\n}"));
    Footer = named(new QWidget(Background), QStringLiteral("Footer"));
    // The footer fills the bottom 40 pixels: 131 plus 40 reaches the background's 171-pixel
    // height.
    Footer->setGeometry(0, 131, 411, 40);
    Footer->setStyleSheet(QStringLiteral("#Footer\n{\nbackground-image: url(:/Backgrounds/UPD_Images/footer_backgound_long.png);\n"
                                         "background-position: right 0px;\n}"));
    line = named(new QFrame(Footer), QStringLiteral("line"));
    line->setGeometry(0, 0, 410, 3);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    horizontalLayoutWidget = named(new QWidget(Footer), QStringLiteral("horizontalLayoutWidget"));
    horizontalLayoutWidget->setGeometry(0, 0, 411, 41);
    auto* horizontalLayout = named(new QHBoxLayout(horizontalLayoutWidget), QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    Ok = named(new QPushButton(horizontalLayoutWidget), QStringLiteral("Ok"));
    Ok->setMinimumSize(100, 23);
    Ok->setStyleSheet(QStringLiteral("#Ok\n{\nfont: 12px \"Tahoma\", \"Suns\";\ncolor: rgb(0,0,0);\n"
                                     "padding-left: 10px;\npadding-right: 10px;\n}"));
    Cancel = named(new QPushButton(horizontalLayoutWidget), QStringLiteral("Cancel"));
    Cancel->setMinimumSize(100, 23);
    Cancel->setStyleSheet(QStringLiteral("#Cancel\n{\nfont: 12px \"Tahoma\", \"Suns\";\ncolor: rgb(0,0,0);\n"
                                         "padding-left: 10px;\npadding-right: 10px;\n}"));
    // The expanding spacer pushes OK and Cancel to the right edge, with fixed 10-pixel gaps
    // between and after them.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(Ok);
    horizontalLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    horizontalLayout->addWidget(Cancel);
    horizontalLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    // The period row (y 56) and weekday row (y 60) overlap; this works because no schedule type
    // shows both.
    frame = named(new QFrame(dialog), QStringLiteral("frame"));
    frame->setGeometry(10, 10, 391, 121);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    frame->setStyleSheet(style(QStringLiteral("frame"), 11));
    periodWidget = named(new QWidget(frame), QStringLiteral("periodWidget"));
    periodWidget->setGeometry(10, 56, 211, 31);
    PeriodValue = named(new QSpinBox(periodWidget), QStringLiteral("PeriodValue"));
    PeriodValue->setGeometry(155, 0, 50, 22);
    // This 1 to 24 range lasts only until sheduleTypeChanged sets a type-specific maximum.
    PeriodValue->setRange(1, 24);
    PeriodValue->setStyleSheet(style(QStringLiteral("PeriodValue"), 12));
    unitLabel = named(new QLabel(periodWidget), QStringLiteral("unitLabel"));
    unitLabel->setGeometry(-4, 0, 141, 20);
    unitLabel->setStyleSheet(style(QStringLiteral("unitLabel"), 12, true));
    timeWidget = named(new QWidget(frame), QStringLiteral("timeWidget"));
    timeWidget->setGeometry(10, 86, 211, 31);
    Time = named(new QTimeEdit(timeWidget), QStringLiteral("Time"));
    Time->setGeometry(0, 0, 118, 22);
    Time->setCalendarPopup(true);
    Time->setStyleSheet(style(QStringLiteral("Time"), 12, true));
    SheduleLabel = named(new QLabel(frame), QStringLiteral("SheduleLabel"));
    SheduleLabel->setGeometry(8, 5, 141, 16);
    SheduleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SheduleLabel->setStyleSheet(style(QStringLiteral("SheduleLabel"), 12, true));
    ShedulerType = named(new QComboBox(frame), QStringLiteral("ShedulerType"));
    ShedulerType->setGeometry(10, 26, 201, 22);
    ShedulerType->setStyleSheet(style(QStringLiteral("ShedulerType"), 12));
    weekdaysWidget = named(new QWidget(frame), QStringLiteral("weekdaysWidget"));
    weekdaysWidget->setGeometry(10, 60, 351, 31);
    weekdaysWidget->setStyleSheet(style(QStringLiteral("weekdaysWidget"), 11));
    // Boxes start 50 pixels apart whatever their width, so Wednesday starts at x 100 and Sunday at
    // x 300, and a 61-pixel box reaches 11 pixels into its right neighbour.
    const int widths[7] = {51, 51, 61, 51, 61, 51, 51};
    for (int i = 0; i < 7; ++i) {
        const QString name = QLatin1String(kWeekdays[i]);
        weekdays[i] = named(new QCheckBox(weekdaysWidget), name);
        weekdays[i]->setGeometry(50 * i, 0, widths[i], 18);
        weekdays[i]->setStyleSheet(style(name, 12));
        weekdays[i]->setText(QLatin1String(kWeekdayTexts[i]));
    }
    // Raising the background and then the frame keeps the form frame above the white background in
    // the stacking order.
    Background->raise();
    frame->raise();

    // These texts are defaults that languageChanged and sheduleTypeChanged can replace later.
    dialog->setWindowTitle(QStringLiteral("Sheduling"));
    unitLabel->setText(QStringLiteral("hours"));
    SheduleLabel->setText(QStringLiteral("Shedule:"));
    Ok->setText(QStringLiteral("OK"));
    Cancel->setText(QStringLiteral("Cancell"));
    // Only Cancel is wired here; the constructor connects OK to okButtonClicked so the weekday
    // check runs before the dialog accepts.
    QObject::connect(Cancel, SIGNAL(clicked()), dialog, SLOT(reject()));
    // Connects any dialog slot named on_<objectName>_<signal>, so it depends on the names set
    // above.
    QMetaObject::connectSlotsByName(dialog);
}

ShedulerView::ShedulerView(ILocalizationManager* localizationManager)
    : QDialog(nullptr), localizationManager(localizationManager)
{
    ui.setupUi(this);
    // Removes the title bar's context help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Each connect result is ANDed into connected, so any failed string-based connection, such as
    // a misspelled slot signature, makes the constructor throw.
    bool connected = static_cast<bool>(
        connect(ui.ShedulerType, SIGNAL(currentIndexChanged(int)), this, SLOT(sheduleTypeChanged(int))));
    connected = static_cast<bool>(connect(localizationManager, SIGNAL(languageChanged()), this, SLOT(languageChanged())))
        && connected;
    connected = static_cast<bool>(connect(ui.Ok, SIGNAL(clicked()), this, SLOT(okButtonClicked()))) && connected;
    if (!connected)
        throw RuntimeInitializationException("View signals initialize failed");

    // Registers widgets under their object names; the row containers, the unit label and the
    // frames are left out.
    insertWidget(ui.PeriodValue, ui.PeriodValue->objectName());
    insertWidget(ui.Ok, ui.Ok->objectName());
    insertWidget(ui.Cancel, ui.Cancel->objectName());
    insertWidget(ui.ShedulerType, ui.ShedulerType->objectName());
    insertWidget(ui.SheduleLabel, ui.SheduleLabel->objectName());
    insertWidget(ui.Time, ui.Time->objectName());
    for (QCheckBox* box : ui.weekdays)
        insertWidget(box, box->objectName());

    setWindowIcon(QIcon(kSmallIconPath));
    ui.PeriodValue->setMinimum(1);
}

void ShedulerView::languageChanged()
{
    retranslateWidgets(localizationManager);
    // The index is saved because clear() drops the selection and the first addItem selects item 0,
    // each change running sheduleTypeChanged; setCurrentIndex then restores the user's type. The
    // item order must match the case numbers in sheduleTypeChanged: 0 Manually, 1 Minutes, 2
    // Hours, 3 Days, 4 Weeks. On the first call the list is empty, current is -1, and the list
    // ends with no item selected.
    const int current = ui.ShedulerType->currentIndex();
    ui.ShedulerType->clear();
    for (const char* key : {"Manually", "Minutes", "Hours", "Days", "Weeks"})
        ui.ShedulerType->addItem(localizationManager->displayText(QLatin1String(key), kShedulerPrefix));
    setWindowTitle(localizationManager->displayText(QStringLiteral("ShedulerConfigurationParametersWindowTitle"), QString()));
    ui.ShedulerType->setCurrentIndex(current);
}

void ShedulerView::setViewModal(bool value) { setModal(value); }
void ShedulerView::showView() { show(); }
void ShedulerView::hideView() { hide(); }
int ShedulerView::executeView() { return exec(); }

// Maps a combo index to the rows to show, the period maximum and the unit text key; for example
// index 3 (Days) shows the period and time rows, allows 1 to 365 and uses unitDays. Index 0 and
// any other index, including -1 during clear(), hide all three rows.
void ShedulerView::sheduleTypeChanged(int typeIndex)
{
    bool period = false;
    bool time = false;
    bool weekdays = false;
    int maximum = 59;
    QString unitKey;
    switch (typeIndex) {
    case 1:
        period = true;
        unitKey = QStringLiteral("unitMinutes");
        break;
    case 2:
        period = true;
        maximum = 23;
        unitKey = QStringLiteral("unitHours");
        break;
    case 3:
        period = true;
        time = true;
        maximum = 365;
        unitKey = QStringLiteral("unitDays");
        break;
    case 4:
        time = true;
        weekdays = true;
        break;
    default:
        break;
    }
    ui.periodWidget->setVisible(period);
    ui.timeWidget->setVisible(time);
    ui.weekdaysWidget->setVisible(weekdays);
    // QSpinBox clamps its current value to the new maximum, so 300 days becomes 23 after switching
    // to Hours.
    ui.PeriodValue->setMaximum(maximum);
    // The unit label changes only here after setup, and languageChanged re-selects the type, which
    // runs this again in the new language.
    ui.unitLabel->setText(QStringLiteral(" ") + localizationManager->displayText(unitKey, kShedulerPrefix));
}

// Accepts as soon as one weekday box is checked, whatever schedule type is selected; with none
// checked it shows a modal message and returns without closing, so exec keeps running.
void ShedulerView::okButtonClicked()
{
    for (QCheckBox* box : ui.weekdays) {
        if (box->isChecked()) {
            accept();
            return;
        }
    }
    // WA_DeleteOnClose makes the box delete itself once closed, so nothing deletes it after exec.
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowIcon(QIcon(kSmallIconPath));
    box->setWindowTitle(kProductTitle);
    box->addButton(localizationManager->displayText(QStringLiteral("Ok"), QString()), QMessageBox::ActionRole);
    box->setText(localizationManager->displayText(QStringLiteral("PleaseSelectDayOfWeek"), QString()));
    keepTitleVisible(box);
    box->exec();
}
