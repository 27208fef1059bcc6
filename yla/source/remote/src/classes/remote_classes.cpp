/*
 * Three getters, each over its own table of rows, find a class id through AskRows. On a match they
 * return a new class factory whose CreateInstance calls that row's function. The transport rows
 * share one template, instantiated once per class id. An id missing from a table gives
 * eNotImplemented and a null factory.
 */
#include "yla/remote/classes/remote_classes.h"

#include "classes/class_factory.h"
#include "classes/meta_info_provider.h"
#include "classes/ps_factory_map.h"
#include "classes/ps_factory_provider.h"
#include "server/orpc_servers.h"
#include "transports/transports.h"
#include "yla/remote/orpc/endpoint.h"
#include "yla/rtl/object/object.h"

namespace yla {
namespace remote {

namespace {

// CreateFn has no class-id parameter, so the id is fixed into each instantiation; this is how
// MakeTransport learns which transport to build.
template <clsid_t Clsid>
result_t CreateTransportInstance(IServiceLocator* locator, iid_t iid, void** out) {
  return MakeTransport(locator, Clsid, iid, out);
}

// AskRows takes the first row whose id matches, so row order matters only if an id appeared twice.
const ClassRow kModuleRows[] = {
    {kOrpcClientConnectorClsid, &CreateOrpcClientConnectorInstance},
    {kThreadBasedORPCServerFactoryClsid, &CreateObject<ThreadBasedORPCServerFactory>},
    {kSelfThreadedTransportClsid, &CreateTransportInstance<kSelfThreadedTransportClsid>},
    {kCallerDrivenTransport2Clsid, &CreateTransportInstance<kCallerDrivenTransport2Clsid>},
    {kPSFactoryMapClsid, &CreatePSFactoryMapInstance},
    {kCallerDrivenTransportClsid, &CreateTransportInstance<kCallerDrivenTransportClsid>},
    {kOrpcClientClsid, &CreateOrpcClientInstance},
    {kObjectTableFactoryClsid, &CreateObjectTableFactoryInstance},
};

const ClassRow kMetaInfoRows[] = {
    {kRemotingMetaInfoProviderClsid, &CreateRemotingMetaInfoProviderInstance},
};

const ClassRow kPSFactoryProviderRows[] = {
    {kPSFactoryProviderClsid, &CreatePSFactoryProviderInstance},
};

}  // namespace

// Each getter searches only its own table, so an id from one table is unknown to the other two
// getters.
result_t RemotingModuleGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return AskRows(kModuleRows, locator, clsid, out);
}

result_t RemotingMetaInfoGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return AskRows(kMetaInfoRows, locator, clsid, out);
}

result_t PSFactoryProviderGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return AskRows(kPSFactoryProviderRows, locator, clsid, out);
}

}  // namespace remote
}  // namespace yla
