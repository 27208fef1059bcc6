#pragma once
// The factory object shared by the three file channels: it keeps its locator
// and builds the channel with Channel::Create.
#include "yla/rtl/object/object.h"
#include "yla/system/trace/trace_interfaces.h"

namespace yla {

// AlsoAnswered: further ids the one face answers with the same operations.
template <class Channel, clsid_t Clsid, iid_t... AlsoAnswered>
class TraceFileChannelFactory : public ObjectRootEx<AllocatorLocatorStrategy>, public ITraceFileChannelFactory {
 public:
  using interfaces = InterfaceList<Face<ITraceFileChannelFactory, AlsoIds<AlsoAnswered...>>>;
  static constexpr clsid_t CLSID = Clsid;

  explicit TraceFileChannelFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t CreateChannel(const void* target, ITraceChannel** out) override {
    return CreateChannel(target, nullptr, nullptr, out);
  }
  result_t CreateChannel(const void* target, const char* headerText, ITraceChannel** out) override {
    return CreateChannel(target, headerText, nullptr, out);
  }
  result_t CreateChannel(const void* target, const char* headerText, const ByteRange* key,
                         ITraceChannel** out) override {
    if (!out) return eInvalidArgument;
    try {
      return Channel::Create(GetLocator(), target, headerText, key, out);
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
};

}  // namespace yla
