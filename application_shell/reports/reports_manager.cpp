/*
 * Couples the report settings to the report logger and serialises the calls that reach both
 * loggers. The constructor connects each report setting's valueChanged signal to a slot that holds
 * m_mutex and passes the value to the RotatorFileLoger, so settings changed later take effect at
 * once. Report and journal calls pass through under the same recursive mutex. appendReportFile
 * emits appendedReport only after the logger's append returns. setReportFileName first probes the
 * name with FileloggerBase::openLogFile, and when the probe fails it uses report.txt in the
 * current directory instead.
 */
#include "reports/reports_manager.h"

#include "exceptions/exceptions.h"
#include "loggers/rotator_file_loger.h"
#include "settings/settings_groups.h"
#include "threads/thread_affinity.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

// Used, in the current directory, when the configured report file cannot be opened.
const char kFallbackReportFileName[] = "report.txt";

// One message covers every construction failure: a null argument, a report logger that is not a
// RotatorFileLoger, or a connection that could not be made.
const char kInitializationError[] = "ReportsManager initialization internal error";

} // namespace

ReportsManager::ReportsManager(ReportSettings* settings, IFileLogger* traceLog, IFileLogger* reportLog)
    : IReportsManager(nullptr)
    , m_reportLog(dynamic_cast<RotatorFileLoger*>(reportLog))
    , m_traceLog(traceLog)
    , m_settings(settings)
{
    // dynamic_cast yields null for a report logger of any other type, so this check also rejects
    // it.
    if (!m_settings || !m_reportLog || !m_traceLog)
        throw RuntimeInitializationException(kInitializationError);

    // Current values are not copied: before the configuration loads they equal the
    // logger's own (disabled, no limits); every later change arrives here.
    const bool connected =
        connect(m_settings->saveReportsToFile(), SIGNAL(valueChanged(bool)), this,
                SLOT(setSaveReportsToFile(bool))) &&
        connect(m_settings->noChangeLogFile(), SIGNAL(valueChanged(bool)), this,
                SLOT(setNoChangeLogFile(bool))) &&
        connect(m_settings->numDayLifeLOgFileValue(), SIGNAL(valueChanged(int)), this,
                SLOT(setNumDayLifeLogFileValue(int))) &&
        connect(m_settings->sizeLogFileValue(), SIGNAL(valueChanged(QString)), this,
                SLOT(setSizeLogFileValue(QString))) &&
        connect(m_settings->deleteIfSize(), SIGNAL(valueChanged(bool)), this,
                SLOT(setDeleteIfSize(bool))) &&
        connect(m_settings->deleteIfNumDay(), SIGNAL(valueChanged(bool)), this,
                SLOT(setDeleteIfNumDay(bool)));
    if (!connected)
        throw RuntimeInitializationException(kInitializationError);
}

ReportsManager::~ReportsManager() = default;

QString ReportsManager::reportFileName()
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    return m_reportLog->fileName();
}

QString ReportsManager::journalFileName()
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    return m_traceLog->fileName();
}

void ReportsManager::closeJournal()
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    // Held for every logger call, so a journal line written from another thread cannot interleave
    // with these.
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_traceLog->close();
}

void ReportsManager::setReportFileName(QString name)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Probed as the logger will open it: a link, dangling or not, or anything
    // but a regular file is refused, and nothing is made through it.
    bool made = false;
    const int probe = FileloggerBase::openLogFile(name, &made);
    QString chosen = name;
    // A negative descriptor means the name was refused or could not be opened; the fallback name
    // is used without a probe.
    if (probe < 0) {
        chosen = QDir::currentPath() + QLatin1Char('/') + QLatin1String(kFallbackReportFileName);
    } else {
        ::close(probe);
        // The probe leaves nothing behind.
        if (made)
            ::unlink(QFile::encodeName(name).constData());
    }
    m_reportLog->setFileName(chosen);
}

void ReportsManager::setJournalFileName(QString name)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_traceLog->setFileName(name);
}

void ReportsManager::clearReportFile()
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reportLog->clear();
}

void ReportsManager::clearJournal()
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_traceLog->clear();
}

void ReportsManager::appendReportFile(QString reportString)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // If append throws, the emit below is skipped, so only lines that reached the logger are
    // announced; a disabled logger does not throw, so its lines are still announced.
    m_reportLog->append(reportString);
    // Emitted with the lock held; a receiver that calls back on this thread re-enters the
    // recursive mutex.
    emit appendedReport(reportString);
}

void ReportsManager::appendJournal(QString journalString)
{
    // No thread check here, only the lock: a call from another thread waits for any report or
    // journal call in progress.
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_traceLog->appendJournal(journalString);
}

void ReportsManager::setSaveReportsToFile(bool value)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reportLog->setEnabled(value);
}

void ReportsManager::setNoChangeLogFile(bool value)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reportLog->setNoChange(value);
}

void ReportsManager::setNumDayLifeLogFileValue(int value)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reportLog->setAgeLimitDays(value);
}

void ReportsManager::setSizeLogFileValue(QString value)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bool ok = false;
    // Fails on empty text, letters or a minus sign, and any such value gives a limit of 0.
    const qulonglong kilobytes = value.toULongLong(&ok);
    // The value is in kilobytes: "100" becomes 100 << 10 = 102400 bytes.
    m_reportLog->setSizeLimit(ok ? qint64(kilobytes << 10) : 0);
}

void ReportsManager::setDeleteIfSize(bool value)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reportLog->setTrimBySize(value);
}

void ReportsManager::setDeleteIfNumDay(bool value)
{
    LARKSPAN_ON_OBJECT_THREAD(this);
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reportLog->setTrimByAge(value);
}
