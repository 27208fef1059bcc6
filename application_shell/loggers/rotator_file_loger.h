#pragma once

#include "loggers/filelogger_base.h"

#include <QtGlobal>

// The report: every engine line gets a fresh date and time stamp; before a line goes in,
// whole lines are cut from the file's head so it stays under a size and an age limit. A cut
// for size goes down to four fifths of the limit, so a full report is cut once per fifth
// of the limit, not at every line.
class RotatorFileLoger : public FileloggerBase
{
    Q_OBJECT
public:
    Q_INVOKABLE RotatorFileLoger();

    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setNoChange(bool noChange) { m_noChange = noChange; }
    void setAgeLimitDays(qint32 days) { m_ageLimitDays = days; }
    void setTrimBySize(bool trim) { m_trimBySize = trim; }
    void setTrimByAge(bool trim) { m_trimByAge = trim; }
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }

    bool enabled() const { return m_enabled; }
    bool noChange() const { return m_noChange; }
    qint32 ageLimitDays() const { return m_ageLimitDays; }
    bool trimBySize() const { return m_trimBySize; }
    bool trimByAge() const { return m_trimByAge; }
    qint64 sizeLimit() const { return m_sizeLimit; }

    // "hh:mm:ss ..." engine lines get the full local date and time; others stay as given.
    static QString restamp(const QString& message);

public slots:
    void append(QString message) override;

private:
    void trim(const QString& line);
    void cutHead(qint64 bytes);
    bool replaceWithTail(qint64 from);
    void moveTailInPlace(qint64 from);
    void cutOldLines();

    bool m_enabled = false;
    bool m_noChange = false;
    qint32 m_ageLimitDays = 0;
    bool m_trimBySize = false;
    bool m_trimByAge = false;
    qint64 m_sizeLimit = 0;
};
