#pragma once
// Writes each record as one line to standard output.
#include "yla/rtl/object/object.h"
#include "yla/system/trace/trace_interfaces.h"

namespace yla {

class ConsoleTraceChannel : public ObjectRootEx<AllocatorStrategy>, public ITraceChannel {
 public:
  using interfaces = InterfaceList<ITraceChannel>;
  static constexpr clsid_t CLSID = trace_clsid::kConsoleChannel;

  explicit ConsoleTraceChannel(IServiceLocator* locator) : ObjectRootEx(locator) {}
  result_t Write(const TraceRecord* record) override;
};

}  // namespace yla
