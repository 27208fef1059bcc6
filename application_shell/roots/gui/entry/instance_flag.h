#pragma once

#include <QSharedMemory>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// The restore request of one installation: a one-byte segment. 0: nothing asked;
// 1: a later start asks the running window to show itself; 2: the running window has
// seen the request, and its next poll shows the window (and writes 0).
//
// Only a running window of the installation changes a 1: that is how a later start
// tells a window that will show itself from a segment left behind by a window that
// ended without its clean-up (killed, crashed, its display gone), to which nobody
// answers.

// Values of the request byte.
constexpr char kRestoreAsked = 1;
constexpr char kRestoreSeen = 2;

// The segment of the start that holds the installation, attached while it lives.
class InstanceFlag
{
public:
    explicit InstanceFlag(const QString& key);
    ~InstanceFlag();
    InstanceFlag(const InstanceFlag&) = delete;
    InstanceFlag& operator=(const InstanceFlag&) = delete;

    // Makes the segment, or takes over the one an earlier program left (nobody else
    // of the installation can own it now), and answers requests from then on, while the
    // window starts up and before its own poll runs. False when there is no segment to
    // own: the start goes on without one.
    bool own();

    // The window is no longer there to show itself (its loop has ended, or its start
    // failed): later requests go unanswered. Safe to call more than once.
    void stopAnswering();

private:
    void answer();

    QSharedMemory m_segment;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    std::thread m_answerer;
};

// A start that finds the installation held: asks the running window to show itself.
// True once the window has answered; false when none answers within waitMs: no
// window runs (a console run holds the installation), whatever segment is there.
bool raiseInstanceFlag(const QString& key, int waitMs);
