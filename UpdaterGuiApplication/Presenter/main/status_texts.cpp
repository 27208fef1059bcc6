// The main window's status lines: last update, schedule, next start, configuration update.
#include "main/updater_application_presenter.h"

#include "localisation/localization_manager.h"
#include "processor/update_processor_interface.h"
#include "scheduler/schedule_rules.h"
#include "scheduler/updates_sheduler_interface.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "views/tray_icon_view_interface.h"
#include "views/view_interfaces.h"

#include <QLocale>

namespace {

const QString kStatusBlank = QStringLiteral(" ");
// Monday first, so index day matches QDate::dayOfWeek() minus 1.
const QString kWeekdayKeys[] = {QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                                QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
                                QStringLiteral("Sunday")};

// A value that does not convert reads as 0, which the schedule texts treat as the first schedule
// type.
int integerOf(const BindableObject* value)
{
    return value->constVariant().toInt();
}

} // namespace

// Date and time in the system locale's short form, with the localized word for the key
// ShedulerEvenXdayIn between them, each part separated by one blank.
QString UpdaterApplicationPresenter::formatMoment(const QDateTime& moment)
{
    const QString in = localizationManager->displayText(QStringLiteral("ShedulerEvenXdayIn"), QString());
    return QLocale::system().toString(moment.date(), QLocale::ShortFormat) + kStatusBlank + in + kStatusBlank +
           QLocale::system().toString(moment.time(), QLocale::ShortFormat);
}

QString UpdaterApplicationPresenter::lastUpdateDescription()
{
    QString text = localizationManager->displayText(QStringLiteral("UpdLastText"), QString());
    const QDateTime last = model->shedulerSettings()->lastUpdate()->constVariant().toDateTime();
    // A missing or unreadable last update leaves only the label.
    if (last.isValid() && !last.isNull())
        text += formatMoment(last);
    return text;
}

// Both lists are rebuilt on each call, so flag and language changes show. They hold two weeks, 14
// entries, so nextStartDescription can read index today + 6 with no wrap: on Sunday (7) that is
// index 13.
void UpdaterApplicationPresenter::refreshWeekdays()
{
    const ShedulerSettings* settings = model->shedulerSettings();
    const BindableBool* days[] = {settings->monday(), settings->tuesday(), settings->wednesday(),
                                  settings->thursday(), settings->friday(), settings->saturday(),
                                  settings->sunday()};
    weekdayFlags.clear();
    weekdayNames.clear();
    for (int round = 0; round < 2; ++round) {
        for (int day = 0; day < 7; ++day) {
            weekdayFlags.append(days[day]->constVariant().toBool());
            weekdayNames.append(localizationManager->displayText(kWeekdayKeys[day], QString()));
        }
    }
}

// Lists the checked days of the first week only, Monday first, joined by a comma and a blank; with
// no day checked the list is empty.
QString UpdaterApplicationPresenter::weekdayList()
{
    refreshWeekdays();
    QStringList names;
    for (int day = 0; day < 7; ++day) {
        if (weekdayFlags.at(day))
            names.append(weekdayNames.at(day));
    }
    return names.join(QStringLiteral(", "));
}

QString UpdaterApplicationPresenter::shedulerDescription()
{
    const ShedulerSettings* settings = model->shedulerSettings();
    const QString empty;
    // The same effectivePeriod rule gives nextStartDescription its step, so the two lines show one
    // period.
    const QString period = QString::number(schedule_rules::effectivePeriod(integerOf(settings->periodValue())));
    const QString in = localizationManager->displayText(QStringLiteral("ShedulerEvenXdayIn"), empty);
    const QString time = QLocale::system().toString(settings->time()->constVariant().toTime(), QLocale::ShortFormat);
    // Replaces each %d in the localized template with the period; with a period of 3, the %d in
    // the template's text becomes 3.
    auto withPeriod = [&](const char* key) {
        return localizationManager->displayText(QString::fromLatin1(key), empty).replace(QStringLiteral("%d"), period);
    };
    // Each schedule type picks its own localization key; a type outside 0 to 4 gives an empty
    // line.
    switch (integerOf(settings->shedulerType())) {
    case 0:
        return localizationManager->displayText(QStringLiteral("Handsstart"), empty);
    case 1:
        return withPeriod("ShedulerEvenXminute");
    case 2:
        return withPeriod("ShedulerEvenXHours");
    case 3: {
        QString text = withPeriod("ShedulerEvenXday");
        // In type 3 the time is added only when useTime is set; type 4 always adds it.
        if (settings->useTime()->constVariant().toBool())
            text += kStatusBlank + in + kStatusBlank + time;
        return text;
    }
    case 4:
        return localizationManager->displayText(QStringLiteral("WeeksEven"), empty) + weekdayList() + kStatusBlank + in +
               kStatusBlank + time;
    default:
        return QString();
    }
}

QString UpdaterApplicationPresenter::nextStartDescription(const QDateTime& now)
{
    const ShedulerSettings* settings = model->shedulerSettings();
    const QString empty;
    QString text = localizationManager->displayText(QStringLiteral("ShedulerNextStart"), empty) + kStatusBlank;
    const QDateTime lastUpdate = settings->lastUpdate()->constVariant().toDateTime();
    const QTime time = settings->time()->constVariant().toTime();
    const qint64 period = schedule_rules::effectivePeriod(integerOf(settings->periodValue()));

    // The scheduler's own grid: after a run it started, its alarm's due moment.
    auto stepSeconds = [&](qint64 step) {
        // The anchor is the scheduler's periodAnchor; when that is null, it is the last update,
        // and when both are null, now.
        QDateTime anchor;
        {
            // The holder lives only for this block, so the scheduler is held just while its anchor
            // is read.
            NimbleHolder<IUpdatesSheduler> sheduler(container, AnyTag);
            anchor = sheduler->periodAnchor();
        }
        if (anchor.isNull())
            anchor = lastUpdate.isNull() ? now : lastUpdate;
        return formatMoment(schedule_rules::firstGridPointAfter(anchor, step, now));
    };

    switch (integerOf(settings->shedulerType())) {
    case 0:
        return text + localizationManager->displayText(QStringLiteral("SimpleHandsstart"), empty);
    case 1:
        // A period of 15 gives a 900-second step here; type 2 multiplies by 3600 instead, so 2
        // gives 7200.
        return text + stepSeconds(period * 60);
    case 2:
        return text + stepSeconds(period * 3600);
    case 3:
        // The scheduler's own rule, so the text names the day it starts the run.
        return text + formatMoment(schedule_rules::nextDayStart(lastUpdate, time, static_cast<int>(period), now));
    case 4: {
        // Refreshed here because this case reads both lists by index.
        refreshWeekdays();
        const int today = now.date().dayOfWeek();
        QString name;
        for (int i = today; i <= today + 6; ++i) {
            // Index today - 1 is today, so index i is the day i - today + 1 days ahead, and the
            // loop reads tomorrow through the same weekday next week. For example, on Wednesday
            // (3) after the set time with only Monday checked, indexes 3 to 7 are Thursday to
            // Monday, so Monday is named. Today itself counts only while its time has not passed.
            // With no day checked the name stays empty.
            if (i == today && now.time() <= time && weekdayFlags.at(today - 1)) {
                name = weekdayNames.at(today - 1);
                break;
            }
            if (weekdayFlags.at(i)) {
                name = weekdayNames.at(i);
                break;
            }
        }
        const QString in = localizationManager->displayText(QStringLiteral("ShedulerEvenXdayIn"), empty);
        return text + name + kStatusBlank + in + kStatusBlank + QLocale::system().toString(time, QLocale::ShortFormat);
    }
    default:
        return text;
    }
}

// date counts seconds since the epoch and is shown in local time. The localized in-word goes
// before the first blank of the short date-time text; a text with no blank gets no in-word.
QString UpdaterApplicationPresenter::lpxcLastUpdateMessage(uint date)
{
    const QString empty;
    QString moment = QLocale::system().toString(QDateTime::fromSecsSinceEpoch(date).toLocalTime(), QLocale::ShortFormat);
    const int blank = moment.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        moment.insert(blank, kStatusBlank + localizationManager->displayText(QStringLiteral("ShedulerEvenXdayIn"), empty));
    return localizationManager->displayText(QStringLiteral("LpxcLastUpdateMessage"), empty) + kStatusBlank + moment;
}

void UpdaterApplicationPresenter::updateShedulerText()
{
    // During a run nothing changes: the texts keep what they showed and the processor is not told.
    if (downloading)
        return;
    lastUpdateText = lastUpdateDescription();
    shedulerStateText = shedulerDescription();
    nextStartText = nextStartDescription(QDateTime::currentDateTime());
    updaterView->setLastUpdateText(lastUpdateText);
    updaterView->setShedulerStateText(shedulerStateText);
    updaterView->setNextStartText(nextStartText);
    NimbleHolder<IUpdateProcessor> processor(container, AnyTag);
    // Each refresh that is not skipped tells the processor that the schedule may have changed.
    processor->notifyShedulerChanged();
}

void UpdaterApplicationPresenter::showLpxcLastUpdateDate(uint date)
{
    const QString title = localizationManager->displayText(QStringLiteral("LpxcLastUpdateMessageTitle"), QString());
    const QString message = lpxcLastUpdateMessage(date);
    // The tray balloon needs a tray view; the main window's line is set either way.
    if (trayIconView)
        trayIconView->showMessage(title, message);
    updaterView->setLastConfigurationUpdateText(message);
}
