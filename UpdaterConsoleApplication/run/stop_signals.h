#pragma once
// While it lives, SIGINT and SIGTERM stop the update run instead of killing the
// program; the previous handlers come back when it goes.
#include <QObject>

#include <csignal>

class IUpdateProcessor;
class QSocketNotifier;

class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(IUpdateProcessor* processor);
    ~StopSignals() override;

private:
    void onSignal();

    IUpdateProcessor* m_processor;
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_oldInt = {};
    struct sigaction m_oldTerm = {};
    bool m_installed = false;
};
