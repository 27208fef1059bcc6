/*
 * Sends each trace record to every channel added. Write takes the read-write lock shared, while
 * AddChannel and RemoveChannel take it exclusive, so the channel list never changes during a
 * write. Each stored pointer holds a reference.
 */
#include "composite_channel.h"

#include "yla/rtl/result/result_text.h"

namespace yla {

CompositeTraceChannel::~CompositeTraceChannel() {
  // Every stored channel holds one reference, which the destructor gives back.
  for (ITraceChannel* channel : m_channels) channel->Release();
}

result_t CompositeTraceChannel::FinalConstruct() {
  // The lock has to be initialized before any other method uses it.
  const int e = m_lock.Init();
  return e ? ResultFromErrno(e) : sOk;
}

result_t CompositeTraceChannel::Write(const TraceRecord* record) {
  try {
    SharedLockGuard guard(m_lock);
    for (ITraceChannel* channel : m_channels) {
      // A failing or throwing channel must not keep the record from the others.
      try {
        channel->Write(record);
      } catch (...) {
        // Nowhere to report a failing trace channel but the trace itself.
      }
    }
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t CompositeTraceChannel::AddChannel(ITraceChannel* channel) {
  if (!channel) return eInvalidArgument;
  try {
    ExclusiveLockGuard guard(m_lock);
    // The push comes before AddRef, so a failed push leaves the count untouched.
    m_channels.push_back(channel);
    channel->AddRef();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t CompositeTraceChannel::RemoveChannel(ITraceChannel* channel) {
  if (!channel) return eInvalidArgument;
  ITraceChannel* removed = nullptr;
  try {
    ExclusiveLockGuard guard(m_lock);
    for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
      if (*it == channel) {
        removed = *it;
        // Only the first match is removed, so a channel added twice needs two removals.
        m_channels.erase(it);
        break;
      }
    }
  } catch (...) {
    return ResultFromCurrentException();
  }
  if (!removed) return eNotFound;
  // The reference is released outside the lock.
  removed->Release();
  return sOk;
}

}  // namespace yla
