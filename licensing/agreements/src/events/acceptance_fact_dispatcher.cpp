/*
 * Keeps a table of subscribed sinks and a queue of pushed facts, and delivers each queued fact to
 * every sink on the thread that calls SendBatch. Push only queues, under the pending mutex.
 * SendBatch drains the queue in batches, and Deliver walks the table under the table mutex but
 * calls each sink outside it. A per-entry count of running calls lets Unsubscribe defer the
 * release of a sink whose call is still running, and lets UnsubscribeAndWait block until that call
 * ends. Each Release here happens outside the table mutex.
 */
#include "events/acceptance_fact_dispatcher.h"

#include "common/agr_trace.h"

namespace licensing {
namespace agreements {

AcceptanceFactChangedEventDispatcher::AcceptanceFactChangedEventDispatcher(yla::IServiceLocator* locator)
    : ObjectRootEx(locator) {}

AcceptanceFactChangedEventDispatcher::~AcceptanceFactChangedEventDispatcher() {
  for (Entry& entry : m_table) {
    if (entry.sink) entry.sink->Release();
    if (entry.deferred) entry.deferred->Release();
  }
}

// Linear search: for a sink subscribed twice, the lower entry is found first. The int64 result
// keeps -1 apart from every uint32 index.
int64_t AcceptanceFactChangedEventDispatcher::FindSink(IAcceptanceFactChangedEvent* sink) const {
  for (uint32_t i = 0; i < m_table.size(); ++i)
    if (m_table[i].sink == sink) return i;
  return -1;
}

IAcceptanceFactChangedEvent* AcceptanceFactChangedEventDispatcher::Detach(uint32_t index) {
  Entry& entry = m_table[index];
  IAcceptanceFactChangedEvent* sink = entry.sink;
  entry.sink = nullptr;
  // No call runs, so the caller releases the subscription's reference at once.
  if (entry.runningCalls == 0) return sink;
  // The running call still uses it: the delivery releases it when the call ends.
  IAcceptanceFactChangedEvent* earlier = entry.deferred;
  entry.deferred = sink;
  // Whatever was deferred before goes back to the caller, so no reference is dropped.
  return earlier;
}

yla::result_t AcceptanceFactChangedEventDispatcher::Subscribe(IAcceptanceFactChangedEvent* sink) {
  if (!sink) return yla::sOk;
  IAcceptanceFactChangedEvent* previous = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_tableMutex);
    uint32_t index = 0;
    for (; index < m_table.size(); ++index) {
      const Entry& e = m_table[index];
      // An entry with a running call or a waiter is not reused even when its sink is gone, so
      // Deliver's decrement and signal still find their own entry.
      if (!e.sink && !e.deferred && e.runningCalls == 0 && !e.waiter) break;
    }
    if (index == m_table.size()) {
      try {
        m_table.push_back(Entry{nullptr, nullptr, 0, nullptr});
      } catch (...) {
        // Fails before AddRef, so the sink gains no extra reference.
        return yla::eOutOfMemory;
      }
    }
    sink->AddRef();
    previous = m_table[index].sink;
    m_table[index].sink = sink;
  }
  if (previous) previous->Release();
  return yla::sOk;
}

yla::result_t AcceptanceFactChangedEventDispatcher::Unsubscribe(IAcceptanceFactChangedEvent* sink) {
  IAcceptanceFactChangedEvent* toRelease = nullptr;
  yla::result_t result;
  {
    std::lock_guard<std::recursive_mutex> lock(m_tableMutex);
    const int64_t index = sink ? FindSink(sink) : -1;
    if (index < 0) return yla::eNotFound;
    // sFalse tells the caller that a call to this entry is still running; the reference goes when
    // that call ends.
    result = m_table[index].runningCalls == 0 ? yla::sOk : yla::sFalse;
    toRelease = Detach(static_cast<uint32_t>(index));
  }
  if (toRelease) toRelease->Release();
  return result;
}

yla::result_t AcceptanceFactChangedEventDispatcher::UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) {
  IAcceptanceFactChangedEvent* toRelease = nullptr;
  WaitRecord record;
  bool wait = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_tableMutex);
    const int64_t index = sink ? FindSink(sink) : -1;
    if (index < 0) return yla::eNotFound;
    toRelease = Detach(static_cast<uint32_t>(index));
    Entry& entry = m_table[index];
    if (entry.runningCalls != 0) {
      // Deliver signals this record under the record's own mutex and clears the pointer before
      // letting go of that mutex, so the record is not touched once the wait below returns.
      entry.waiter = &record;
      wait = true;
    }
  }
  if (toRelease) toRelease->Release();
  if (wait) {
    std::unique_lock<std::mutex> lock(record.mutex);
    record.condition.wait(lock, [&record] { return record.signalled; });
  }
  return yla::sOk;
}

yla::result_t AcceptanceFactChangedEventDispatcher::Push(const AcceptanceFact* first, const AcceptanceFact* last) {
  try {
    if (first == last) return yla::sOk;
    if (!first || !last || last < first) return yla::eInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(m_pendingMutex);
    // insert leaves the vector as it was when it cannot grow.
    m_pending.insert(m_pending.end(), first, static_cast<uint32_t>(last - first));
    return yla::sOk;
  } catch (...) {
    // Any failure, such as a range too long to insert, is traced at level 300 after
    // "agr_mgr\tPush() ", and its code is returned.
    return TraceOperationException(GetTracer(), "Push");
  }
}

void AcceptanceFactChangedEventDispatcher::Deliver(const AcceptanceFact& fact) {
  uint32_t count;
  {
    std::lock_guard<std::recursive_mutex> lock(m_tableMutex);
    // Snapshot: entries appended while this fact is delivered do not get it, so a sink subscribed
    // into a new entry first sees the next fact.
    count = m_table.size();
  }
  uint32_t next = 0;
  for (;;) {
    IAcceptanceFactChangedEvent* sink = nullptr;
    uint32_t index = next;
    {
      std::lock_guard<std::recursive_mutex> lock(m_tableMutex);
      while (index < count && index < m_table.size() && !m_table[index].sink) ++index;
      if (index >= count || index >= m_table.size()) return;
      // The raised count keeps the entry from reuse and makes Unsubscribe defer its release while
      // the call below runs without the mutex.
      ++m_table[index].runningCalls;
      sink = m_table[index].sink;
    }
    try {
      sink->OnAcceptanceFactChanged(fact);
    } catch (...) {
      // A sink must not throw; one that does only loses this fact.
    }
    IAcceptanceFactChangedEvent* deferred = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(m_tableMutex);
      // Looked up by index again under the mutex, since an append by Subscribe during the call may
      // have moved the table.
      Entry& entry = m_table[index];
      if (--entry.runningCalls == 0) {
        if (entry.waiter) {
          std::lock_guard<std::mutex> waiterLock(entry.waiter->mutex);
          entry.waiter->signalled = true;
          entry.waiter->condition.notify_all();
          entry.waiter = nullptr;
        }
        deferred = entry.deferred;
        entry.deferred = nullptr;
      }
    }
    // The deferred reference of an unsubscribed sink is released only now that no call to it runs.
    if (deferred) deferred->Release();
    next = index + 1;
  }
}

yla::result_t AcceptanceFactChangedEventDispatcher::SendBatch() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_pendingMutex);
    if (m_sending) return yla::sOk;  // the running sender delivers these too
    m_sending = true;
  }
  // A sink that pushes and calls SendBatch from within its own call thus only queues; this loop
  // picks that fact up in its next pass.
  std::unique_lock<std::recursive_mutex> lock(m_pendingMutex, std::defer_lock);
  for (;;) {
    lock.lock();
    if (m_pending.empty()) break;
    yla::vector_t<AcceptanceFact> batch;
    batch.swap(m_pending);
    lock.unlock();
    for (const AcceptanceFact& fact : batch) Deliver(fact);
  }
  // Still under the pending mutex taken by the last lock(). A Push either came before the empty
  // check and was delivered, or comes after the flag clears and a later SendBatch sends it.
  m_sending = false;
  return yla::sOk;
}

}  // namespace agreements
}  // namespace licensing
