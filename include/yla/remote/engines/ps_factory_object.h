#pragma once
// The proxy/stub factory of one remotable interface: binds the interface's
// {proxy creator, stub creator, id} row to the services proxies and stubs need.
#include <cstdint>

#include "yla/remote/engines/stub.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/system/interfaces/ps_factory.h"

namespace yla {

struct IBinaryFieldsSerializer;
struct IOrpcClient;

namespace remote {

// What a proxy creator gets; nothing is null. The creator takes its own references.
struct ProxyCreateInfo {
  IServiceLocator* locator;
  IAllocator* allocator;
  ITracer* tracer;
  IBinaryFieldsSerializer* serializer;
  IOrpcClient* client;
  uint32_t handleLow;
  uint32_t handleHigh;
};

struct StubCreateInfo {
  IServiceLocator* locator;
  IAllocator* allocator;
  ITracer* tracer;
  IBinaryFieldsSerializer* serializer;
  IObject* target;  // a pointer of the stub's interface
};

typedef result_t (*ProxyCreator)(const ProxyCreateInfo* info, void** out);
typedef result_t (*StubCreator)(const StubCreateInfo* info, IStub** out);

// One constant row per remotable interface.
struct PSFactoryEntry {
  ProxyCreator createProxy;
  StubCreator createStub;
  iid_t iid;
};

// Stands in when a psfactory is given no row: both creators answer "not implemented".
extern const PSFactoryEntry kDefaultPSFactoryEntry;

// Makes a psfactory bound to `entry` (the default row when null).
result_t CreatePSFactory(IServiceLocator* locator, const PSFactoryEntry* entry, IPSFactory** out);

// A psfactory creator, as the psfactory providers list them.
typedef result_t (*PSFactoryCreator)(IServiceLocator* locator, IPSFactory** out);

}  // namespace remote
}  // namespace yla
