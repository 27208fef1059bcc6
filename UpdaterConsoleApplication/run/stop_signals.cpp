/*
 * Turns SIGINT and SIGTERM into a processor stop on the event loop. The handler writes a byte to a
 * non-blocking pipe, and a notifier on the read end calls onSignal. The pipe is created once per
 * process and shared.
 */
#include "run/stop_signals.h"

#include "processor/update_processor_interface.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

StopSignals::StopSignals(IUpdateProcessor* processor) : m_processor(processor)
{
    // If the pipe cannot be made, the handlers stay as they were and m_installed stays false, so
    // the destructor restores nothing.
    if (signalPipe[0] == -1 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onSignal);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &m_oldInt);
    ::sigaction(SIGTERM, &action, &m_oldTerm);
    m_installed = true;
}

StopSignals::~StopSignals()
{
    if (!m_installed)
        return;
    ::sigaction(SIGINT, &m_oldInt, nullptr);
    ::sigaction(SIGTERM, &m_oldTerm, nullptr);
}

void StopSignals::onSignal()
{
    char buffer[16];
    // Drains every pending byte so several signals become one stop; the non-blocking read ends the
    // loop once the pipe is empty.
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    m_processor->stop();
}
