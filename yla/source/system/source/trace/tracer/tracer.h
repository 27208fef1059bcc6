#pragma once
// The framework's ITracer: stamps each committed message into a TraceRecord and
// hands it to one trace channel.
#include <atomic>

#include "yla/rtl/object/object.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/system/trace/trace_interfaces.h"

namespace yla {

class Tracer : public ObjectRootEx<AllocatorStrategy>, public ITracer, public ITracerControl {
 public:
  using interfaces = InterfaceList<ITracer, ITracerControl>;
  static constexpr clsid_t CLSID = trace_clsid::kTracer;

  explicit Tracer(IServiceLocator* locator);
  virtual ~Tracer();
  result_t FinalConstruct();

  result_t BeginMessage(int32_t level, char** buffer, uint32_t size) override;
  result_t CommitMessage(char* buffer, int32_t length) override;

  result_t SetChannel(ITraceChannel* channel) override;
  result_t GetChannel(ITraceChannel** out) override;
  result_t SetLevel(int32_t level) override;
  result_t GetLevel(int32_t* out) override;

 private:
  result_t Deliver(char* buffer, int32_t length, ITraceChannel* channel);

  std::atomic<uint32_t> m_maxLevel{1000};
  // Read without the lock by BeginMessage's pre-check; changed under it.
  std::atomic<ITraceChannel*> m_channel{nullptr};
  RWLock m_lock;
};

}  // namespace yla
