#pragma once
// The transport whose loop its owner drives, by RunOnce or Run.
#include "transports/transport_object.h"

namespace yla {
namespace remote {

class CallerDrivenTransport final : public TransportObject<IIOService> {
 public:
  explicit CallerDrivenTransport(IServiceLocator* locator) : TransportObject(locator) {}
  ~CallerDrivenTransport() override;

  result_t OpenClient(const TransportAddress* address, int32_t timeoutMs, IByteStream** out) override;
  result_t OpenServer(TransportAddress* address, int32_t backlog, ISocketListener** out) override;
  result_t RunOnce(int32_t timeoutMs) override;
  result_t Run(IIOCycleObserver* observer, int32_t timeoutMs) override;
  result_t Stop() override;
  result_t Shutdown() override;
};

}  // namespace remote
}  // namespace yla
