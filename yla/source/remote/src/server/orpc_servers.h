/*
 * Declares the server factory, which holds the processor settings and remoting limits it passes to
 * each server it makes. SetSettings ignores a null pointer, while SetLimits refuses limits that
 * fail validation and keeps the old ones.
 */
#pragma once
#include <cstdint>

#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/connection/remoting_limits.h"
#include "yla/remote/server/orpc_server.h"
#include "yla/rtl/object/object.h"

namespace yla {
namespace remote {

// Makes standalone servers (own caller-driven transport) and servers on the
// host's transport, with the processor settings current at creation.
class ThreadBasedORPCServerFactory : public ObjectRootEx<AllocatorLocatorStrategy>,
                                     public IOrpcServerFactory,
                                     public IOrpcServerFactorySettings,
                                     public IRemotingLimits {
 public:
  using interfaces = InterfaceList<IOrpcServerFactory, IOrpcServerFactorySettings, IRemotingLimits>;
  static constexpr clsid_t CLSID = kThreadBasedORPCServerFactoryClsid;

  explicit ThreadBasedORPCServerFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t CreateStandaloneServer(const TypedServerParams* params, IStandaloneOrpcServer** out) override;
  result_t CreateServer(const TypedServerParams* params, IOrpcServer** out) override;
  result_t SetSettings(const ThreadBasedORPCServerFactorySettings* settings) override;
  result_t SetLimits(const RemotingLimits* limits) override;
  result_t GetLimits(RemotingLimits* out) override;

 private:
  // Copied at each creation; changing it does not reach servers already made.
  ThreadBasedORPCServerFactorySettings m_settings;
  // Handed to each server's Initialize; replaced only by limits that pass validation.
  RemotingLimits m_limits;
};

}  // namespace remote
}  // namespace yla
