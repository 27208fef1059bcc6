#include "entry/instance_flag.h"

#include <QElapsedTimer>
#include <QThread>

#include <chrono>

namespace {

// How often the owner looks for a request, and a later start for the answer.
constexpr std::chrono::milliseconds kAnswerEvery(50);
constexpr unsigned long kLookEveryMs = 20;

// Runs f on the request byte under the segment's lock. A lock that cannot be had does
// not stop it: the byte is written whole either way, and only a window changes a 1.
template <class F>
void onRequestByte(QSharedMemory& segment, F&& f)
{
    const bool locked = segment.lock();
    if (auto* byte = static_cast<char*>(segment.data()))
        f(*byte);
    if (locked)
        segment.unlock();
}

} // namespace

InstanceFlag::InstanceFlag(const QString& key) : m_segment(key) {}

InstanceFlag::~InstanceFlag()
{
    stopAnswering();
}

bool InstanceFlag::own()
{
    // A segment that is there already was left by a program that ended without its
    // clean-up. The attempts repeat only when a later start, the last one attached to
    // such a leftover, let it go between them.
    for (int attempt = 0; attempt < 3 && !m_segment.isAttached(); ++attempt) {
        // A new segment holds zeros: no request. Writing the zero here would undo a
        // request that a later start made the moment the segment appeared.
        if (m_segment.create(1, QSharedMemory::ReadWrite))
            break;
        if (m_segment.error() != QSharedMemory::AlreadyExists)
            return false;
        m_segment.attach(QSharedMemory::ReadWrite);
    }
    if (!m_segment.isAttached())
        return false;
    if (m_segment.size() < 1) {
        m_segment.detach();
        return false;
    }
    m_answerer = std::thread([this] { answer(); });
    return true;
}

void InstanceFlag::stopAnswering()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_answerer.joinable())
        m_answerer.join();
}

// On a thread of its own: the window's start-up (module loading, the agreement
// dialogs) may keep the main thread from its poll for long.
void InstanceFlag::answer()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        onRequestByte(m_segment, [](char& byte) {
            if (byte == kRestoreAsked)
                byte = kRestoreSeen;
        });
        lock.lock();
        m_changed.wait_for(lock, kAnswerEvery, [this] { return m_stop; });
    }
}

bool raiseInstanceFlag(const QString& key, int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    QSharedMemory flag(key);
    // The window makes its segment right after it takes the installation.
    while (!flag.attach(QSharedMemory::ReadWrite)) {
        if (waited.elapsed() >= waitMs)
            return false;
        QThread::msleep(kLookEveryMs);
    }
    onRequestByte(flag, [](char& byte) { byte = kRestoreAsked; });
    bool answered = false;
    for (;;) {
        onRequestByte(flag, [&answered](char& byte) { answered = byte != kRestoreAsked; });
        if (answered || waited.elapsed() >= waitMs)
            break;
        QThread::msleep(kLookEveryMs);
    }
    // A request nobody answered stays: a window that takes the segment over shows
    // itself once more, which does no harm. The last one attached to a leftover
    // removes it here.
    flag.detach();
    return answered;
}
