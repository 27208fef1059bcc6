/*
 * Maps class ids to functions that make their object factories. Two tables, one for serialization
 * classes and one for system classes, are searched by AskSwitch. ModuleGetObjectFactory asks those
 * two tables, then the remote PS factory provider, then the root locator, and stops at the first
 * answer other than eNotImplemented. ModuleCreateInstance uses that lookup to get a factory,
 * creates one object through it and then drops the factory.
 */
#include "class_switches.h"

#include "../registries/meta_info_registry.h"
#include "../memory_cache/memory_cache_manager.h"
#include "../registries/ps_factory_registry.h"
#include "../../../serialization/source/binary/binary_serializer.h"
#include "../../../serialization/source/serializers/storage_serializer.h"
#include "../../../serialization/source/object_store/object_store.h"
#include "../services/sync_services.h"
#include "../threads/thread_manager.h"
#include "../threads/thread_pool1.h"
#include "../trace/trace_classes.h"
#include "yla/system/timer/timer.h"
#include "yla/remote/classes/remote_classes.h"
#include "yla/rtl/object/object.h"
#include "yla/system/descriptors/static_meta_info.h"
#include "yla/system/json/json_storage.h"
#include "yla/system/locator/root_service_locator.h"
#include "yla/system/scheduler/scheduler.h"
#include "yla/system/storage/storage_classes.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace yla {

namespace {

using FactoryMaker = result_t (*)(IServiceLocator*, IObjectFactory**);

// Pairs a class id with the function that makes its factory. `make` receives the caller's locator
// and output pointer unchanged.
struct SwitchRow {
  clsid_t clsid;
  FactoryMaker make;
};

// Rows are searched in order, so if a class id appeared twice the first row would win. A matched
// row's result is returned as is, failures included, so a matched id never falls through to a
// later switch. With no match, `out` is cleared and eNotImplemented tells the caller to ask the
// next switch.
template <size_t N>
result_t AskSwitch(const SwitchRow (&rows)[N], IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  if (!out) return eInvalidArgument;
  for (const SwitchRow& row : rows)
    if (row.clsid == clsid) return row.make(locator, out);
  *out = nullptr;
  return eNotImplemented;
}

// Rows are added as the module's classes are built, in the switch's order.
const SwitchRow kSerializationRows[] = {
    {kStorageSerializerClsid, &MakeStorageSerializerClassFactory},
    {kBinarySerializerClsid, &MakeBinarySerializerClassFactory},
    {kStorageSerializerFactoryClsid, &MakeStorageSerializerFactoryClassFactory},
    {kBinarySerializerFactoryClsid, &MakeBinarySerializerFactoryClassFactory},
    {kJsonStorageFactoryClsid, &MakeJsonStorageFactoryClass},
    {kXmlStorageFactoryClsid, &MakeXmlStorageFactoryClass},
    {kXmlStorageFactory2Clsid, &MakeXmlStorageFactory2Class},
    {ObjectStoreFactory::CLSID, &MakeClassFactory<ObjectStoreFactory>},
    {kValuesFreeStorageAdapterFactoryClsid, &MakeValuesFreeStorageAdapterFactoryClass},
};

// The two timer rows use captureless lambdas, which convert to FactoryMaker, because
// GetTimerFactory also needs the class id. The syslog channel row passes SimpleObjectFactory as a
// second template argument to MakeClassFactory.
const SwitchRow kSystemRows[] = {
    {threads::ThreadPool1::CLSID, &MakeClassFactory<threads::ThreadPool1>},
    {MemoryCacheManager::CLSID, &MakeClassFactory<MemoryCacheManager>},
    {kTimerClsid, [](IServiceLocator* l, IObjectFactory** o) { return GetTimerFactory(l, kTimerClsid, o); }},
    {kSharedPoolTimerClsid,
     [](IServiceLocator* l, IObjectFactory** o) { return GetTimerFactory(l, kSharedPoolTimerClsid, o); }},
    {Tracer::CLSID, &MakeClassFactory<Tracer>},
    {ConsoleTraceChannel::CLSID, &MakeClassFactory<ConsoleTraceChannel>},
    {CompositeTraceChannel::CLSID, &MakeClassFactory<CompositeTraceChannel>},
    {FileTraceChannelFactory::CLSID, &MakeClassFactory<FileTraceChannelFactory>},
    {AsyncFileTraceChannelFactory::CLSID, &MakeClassFactory<AsyncFileTraceChannelFactory>},
    {RotatingFileTraceChannelFactory::CLSID, &MakeClassFactory<RotatingFileTraceChannelFactory>},
    {FormatterTraceChannel::CLSID, &MakeClassFactory<FormatterTraceChannel>},
    {MemoryTraceChannel::CLSID, &MakeClassFactory<MemoryTraceChannel>},
    {SyslogTraceChannel::CLSID, &MakeClassFactory<SyslogTraceChannel, SimpleObjectFactory>},
    {SyncObjectsFactory::CLSID, &MakeClassFactory<SyncObjectsFactory>},
    {AllocatorsFactory::CLSID, &MakeClassFactory<AllocatorsFactory>},
    {ThreadSharedContext::CLSID, &MakeClassFactory<ThreadSharedContext>},
    {MetaInfoRegistry::CLSID, &MakeClassFactory<MetaInfoRegistry>},
    {PSFactoryRegistry::CLSID, &MakeClassFactory<PSFactoryRegistry>},
    {kSchedulerClsid, &MakeSchedulerClassFactory},
    {threads::ThreadManager::CLSID, &MakeClassFactory<threads::ThreadManager>},
    {kScheduleMetaInfoProviderClsid, &MakeScheduleMetaInfoProviderClass},
    {kThreadMetaInfoProviderClsid, &MakeThreadMetaInfoProviderClass},
    {kSystemMetaInfoProviderClsid, &MakeSystemMetaInfoProviderClass},
};

}  // namespace

result_t SerializationGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return AskSwitch(kSerializationRows, locator, clsid, out);
}

result_t SystemGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return AskSwitch(kSystemRows, locator, clsid, out);
}

// Forwards to the function of the same name in the remote namespace.
result_t PSFactoryProviderGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return remote::PSFactoryProviderGetObjectFactory(locator, clsid, out);
}

// Asked last, so only ids that no other switch knows reach the root locator's factories.
result_t RootServiceLocatorGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  return RootLocatorGetObjectFactory(locator, clsid, out);
}

// Any result other than eNotImplemented, a failure included, ends the search, so a later switch is
// never asked about an id an earlier one claimed.
result_t ModuleGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  using Getter = result_t (*)(IServiceLocator*, clsid_t, IObjectFactory**);
  static const Getter kGetters[] = {&SerializationGetObjectFactory, &SystemGetObjectFactory,
                                    &PSFactoryProviderGetObjectFactory, &RootServiceLocatorGetObjectFactory};
  // A null `out` is refused before any switch runs.
  if (!out) return eInvalidArgument;
  for (Getter get : kGetters) {
    result_t r = get(locator, clsid, out);
    if (r != eNotImplemented) return r;
  }
  *out = nullptr;
  return eNotImplemented;
}

// If the lookup fails, its result is returned and nothing is written to `out` here. Otherwise the
// factory reference is dropped whether or not CreateInstance succeeded, and CreateInstance's
// result is returned.
result_t ModuleCreateInstance(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out) {
  IObjectFactory* factory = nullptr;
  result_t r = ModuleGetObjectFactory(locator, clsid, &factory);
  if (Failed(r)) return r;
  r = factory->CreateInstance(locator, iid, out);
  factory->Release();
  return r;
}

}  // namespace yla
