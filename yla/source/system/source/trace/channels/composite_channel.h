#pragma once
// Fans one record out to any number of channels, in the order they were added.
#include "yla/rtl/object/object.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/trace/trace_interfaces.h"

namespace yla {

class CompositeTraceChannel : public ObjectRootEx<AllocatorStrategy>,
                              public ITraceChannel,
                              public ICompositeTraceChannel {
 public:
  using interfaces = InterfaceList<ITraceChannel, ICompositeTraceChannel>;
  static constexpr clsid_t CLSID = trace_clsid::kCompositeChannel;

  explicit CompositeTraceChannel(IServiceLocator* locator) : ObjectRootEx(locator) {}
  virtual ~CompositeTraceChannel();
  result_t FinalConstruct();

  result_t Write(const TraceRecord* record) override;
  result_t AddChannel(ITraceChannel* channel) override;
  result_t RemoveChannel(ITraceChannel* channel) override;

 private:
  RWLock m_lock;
  vector_t<ITraceChannel*> m_channels;  // owned references; heap storage
};

}  // namespace yla
