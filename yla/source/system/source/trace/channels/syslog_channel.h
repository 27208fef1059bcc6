#pragma once
// Sends each record to the system log at the priority of its trace level.
#include "yla/rtl/object/object.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/system/trace/trace_interfaces.h"

namespace yla {

// The system-log calls the channel makes; tests replace them.
struct SyslogApi {
  void (*openlog)(const char* ident, int option, int facility);
  void (*syslog)(int priority, const char* format, ...);
  void (*closelog)();
};
// Returns the previous calls; null restores the platform's.
SyslogApi SetSyslogApi(const SyslogApi* api);

// LOG_EMERG .. LOG_DEBUG for a trace level.
int SyslogPriority(uint32_t level);

class SyslogTraceChannel : public ObjectRootEx<NoServiceStrategy>, public ITraceChannel, public ISyslogTraceChannel {
 public:
  using interfaces = InterfaceList<ITraceChannel, ISyslogTraceChannel>;
  static constexpr clsid_t CLSID = trace_clsid::kSyslogChannel;
  static constexpr int32_t kDefaultFacility = 22 << 3;  // LOG_LOCAL6

  SyslogTraceChannel();
  virtual ~SyslogTraceChannel();
  result_t FinalConstruct();

  result_t Write(const TraceRecord* record) override;
  result_t SetIdent(const char* ident) override;
  result_t GetIdent(string_t* out) override;
  result_t SetFacility(int32_t facility) override;
  result_t GetFacility(int32_t* out) override;

 private:
  RWLock m_lock;
  string_t m_ident;  // openlog keeps only the pointer, so it lives while the log is open
  int32_t m_facility = kDefaultFacility;
};

}  // namespace yla
