#pragma once
// The class-id getters of the remote calls. Each answers 0x80000043 with a null
// factory for any class id that is not its own.
#include "yla/rtl/object/interfaces.h"
#include "yla/system/interfaces/ps_factory.h"

namespace yla {
namespace remote {

constexpr clsid_t kPSFactoryProviderClsid = 0x2839fb5e;
constexpr clsid_t kRemotingMetaInfoProviderClsid = 0x7642a319;
constexpr clsid_t kPSFactoryMapClsid = 0xe082e34f;
constexpr clsid_t kObjectTableFactoryClsid = 0xfcf2d866;
constexpr clsid_t kOrpcClientConnectorClsid = 0x176e6a5f;
constexpr clsid_t kOrpcClientClsid = 0xf848df32;

// Transports, server factory, connector, object tables, psfactory map, client.
result_t RemotingModuleGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);
// The remoting meta-information provider.
result_t RemotingMetaInfoGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);
// The proxy/stub factory provider of the remotable framework interfaces.
result_t PSFactoryProviderGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);

}  // namespace remote
}  // namespace yla
