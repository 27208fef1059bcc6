/*
 * Routes trace records to the system log through a replaceable table of openlog, syslog and
 * closelog pointers held in a mutex-guarded global. Each call site copies the table with Api() and
 * calls through the copy, so the global mutex is never held across a system-log call. Each record
 * becomes one "%s\n" message at a priority chosen from its level. Identity and facility changes
 * close and reopen the log under the channel's exclusive lock, while writes take that lock shared.
 * FinalConstruct must initialise the lock before any method that takes it is used.
 */
#include "syslog_channel.h"

#include <syslog.h>

#include <mutex>

#include "yla/rtl/result/result_text.h"

namespace yla {
namespace {

std::mutex g_apiMutex;
SyslogApi g_api = {&::openlog, &::syslog, &::closelog};

SyslogApi Api() {
  std::lock_guard<std::mutex> guard(g_apiMutex);
  return g_api;
}

}  // namespace

SyslogApi SetSyslogApi(const SyslogApi* api) {
  std::lock_guard<std::mutex> guard(g_apiMutex);
  const SyslogApi old = g_api;
  g_api = api ? *api : SyslogApi{&::openlog, &::syslog, &::closelog};
  return old;
}

int SyslogPriority(uint32_t level) {
  static const int kPriorities[] = {LOG_EMERG,   LOG_ALERT,  LOG_CRIT, LOG_ERR,
                                    LOG_WARNING, LOG_WARNING, LOG_NOTICE, LOG_INFO};
  // One entry per hundred levels: 300 gives index 3, LOG_ERR; 400 and 500 both map to LOG_WARNING.
  // Levels of 800 and above, up to 0xFFFFFFFF, fall past the eight entries to LOG_DEBUG.
  const uint32_t index = level / 100;
  return index < sizeof(kPriorities) / sizeof(kPriorities[0]) ? kPriorities[index] : LOG_DEBUG;
}

// The log is opened as soon as the channel exists, with LOG_PID and the default facility; m_ident
// keeps the identity string alive for the open log.
SyslogTraceChannel::SyslogTraceChannel() : m_ident("ZRX") { Api().openlog(m_ident.c_str(), LOG_PID, m_facility); }

SyslogTraceChannel::~SyslogTraceChannel() { Api().closelog(); }

result_t SyslogTraceChannel::FinalConstruct() {
  // Init returns an errno value, which is converted to a result; zero means the lock is ready.
  const int e = m_lock.Init();
  return e ? ResultFromErrno(e) : sOk;
}

result_t SyslogTraceChannel::Write(const TraceRecord* record) {
  if (!record) return eInvalidArgument;
  try {
    // The text is assembled before taking the lock, so allocation and copying do not hold up
    // identity or facility changes.
    string_t text;
    if (record->prefixEnd > record->prefixBegin)
      text.append(record->prefixBegin, static_cast<uint32_t>(record->prefixEnd - record->prefixBegin));
    if (record->bodyEnd > record->bodyBegin)
      text.append(record->bodyBegin, static_cast<uint32_t>(record->bodyEnd - record->bodyBegin));
    const SyslogApi api = Api();
    SharedLockGuard guard(m_lock);
    // Passing the text as the argument to "%s\n" keeps any % inside the record from being read as
    // a format directive.
    api.syslog(SyslogPriority(record->level), "%s\n", text.c_str());
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t SyslogTraceChannel::SetIdent(const char* ident) {
  if (!ident) return eInvalidArgument;
  try {
    // Copied before locking, so an allocation failure leaves the open log as it was.
    string_t copy(ident);
    const SyslogApi api = Api();
    ExclusiveLockGuard guard(m_lock);
    if (copy == m_ident) return sOk;
    // The exclusive lock keeps every Write, which takes it shared, from logging between this close
    // and the reopen.
    api.closelog();
    // Swapping rather than assigning leaves the old string alive in copy until after openlog has
    // the new pointer.
    m_ident.swap(copy);
    api.openlog(m_ident.c_str(), LOG_PID, m_facility);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t SyslogTraceChannel::GetIdent(string_t* out) {
  if (!out) return eInvalidArgument;
  try {
    SharedLockGuard guard(m_lock);
    out->assign(m_ident.data(), m_ident.size());
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t SyslogTraceChannel::SetFacility(int32_t facility) {
  try {
    const SyslogApi api = Api();
    ExclusiveLockGuard guard(m_lock);
    // The same facility skips the close and reopen.
    if (facility == m_facility) return sOk;
    api.closelog();
    m_facility = facility;
    api.openlog(m_ident.c_str(), LOG_PID, m_facility);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t SyslogTraceChannel::GetFacility(int32_t* out) {
  if (!out) return eInvalidArgument;
  try {
    SharedLockGuard guard(m_lock);
    *out = m_facility;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace yla
