/*
 * Keeps attached receivers in a vector sorted by id, so each lookup is a binary search through
 * LowerBound and each new attach is inserted at the position found, which keeps the order. Every
 * public method takes the recursive mutex before touching the vector. Receivers are held in
 * objptr_t entries, and FindReceiver hands one out with an added reference.
 */
#include "schedule_receivers.h"

#include <algorithm>
#include <cstdio>

#include "schedule_text.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {

namespace {

using schedtext::kPrefix;

// Every hex digit of the address.
std::string Address(const void* p) {
  // Sixteen digits with leading zeros; 32 bytes hold them and the terminator for any 64-bit value.
  char text[32];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

}  // namespace

ScheduleReceivers::ScheduleReceivers(ITracer* tracer) : m_tracer(tracer) {}

ScheduleReceivers::~ScheduleReceivers() = default;

// Valid only while m_entries stays sorted by id, which AttachReceiver keeps by inserting at this
// position; callers must hold m_mutex.
std::vector<ScheduleReceivers::Entry>::iterator ScheduleReceivers::LowerBound(const ScheduleReceiverId& id) {
  return std::lower_bound(m_entries.begin(), m_entries.end(), id,
                          [](const Entry& e, const ScheduleReceiverId& key) { return e.id < key; });
}

result_t ScheduleReceivers::AttachReceiver(const ScheduleReceiverId& id, IScheduleReceiver* receiver) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "attached receiver: ", schedtext::ReceiverId(id).c_str(), " = 0x",
            Address(receiver).c_str());
  auto it = LowerBound(id);
  // An id already present has its receiver replaced in place, so each id appears at most once.
  if (it != m_entries.end() && it->id == id) {
    it->receiver = receiver;
    return sOk;
  }
  m_entries.insert(it, Entry{id, objptr_t<IScheduleReceiver>(receiver)});
  return sOk;
}

result_t ScheduleReceivers::DetachReceiver(const ScheduleReceiverId& id) {
  // Declared before the guard so it is destroyed after the guard, and the table's hold on the
  // receiver is dropped only once the mutex is unlocked.
  objptr_t<IScheduleReceiver> released;
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "detached receiver: ", schedtext::ReceiverId(id).c_str());
  auto it = LowerBound(id);
  if (it == m_entries.end() || it->id != id) return sFalse;
  released = std::move(it->receiver);
  m_entries.erase(it);
  return sOk;
}

result_t ScheduleReceivers::FindReceiver(const ScheduleReceiverId& id, IScheduleReceiver** out) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  auto it = LowerBound(id);
  if (it == m_entries.end() || it->id != id) {
    YLA_TRACE(m_tracer.get(), 800, kPrefix, "get receiver: ", schedtext::ReceiverId(id).c_str(), " = <not found>");
    return eNotFound;
  }
  // A null out only tests presence, and no reference is taken.
  if (out) {
    *out = it->receiver.get();
    if (*out) (*out)->AddRef();
    YLA_TRACE(m_tracer.get(), 800, kPrefix, "get receiver: ", schedtext::ReceiverId(id).c_str(), " = 0x",
              Address(it->receiver.get()).c_str());
  }
  return sOk;
}

bool ScheduleReceivers::HasReceiver(const ScheduleReceiverId& id) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  auto it = LowerBound(id);
  const bool found = it != m_entries.end() && it->id == id;
  YLA_TRACE(m_tracer.get(), 800, kPrefix, "find receiver: ", schedtext::ReceiverId(id).c_str(),
            found ? " = <found>" : " = <not found>");
  return found;
}

result_t ScheduleReceivers::GetReceivers(vector_t<ScheduleReceiverId>* out) {
  if (!out) return eInvalidArgument;
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // Appends without clearing, so earlier contents of *out stay in front.
  for (const Entry& e : m_entries) out->push_back(e.id);
  return sOk;
}

}  // namespace yla
