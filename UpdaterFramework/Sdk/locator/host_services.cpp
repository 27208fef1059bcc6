#include "locator/host_services.h"

#include "locator/module_loading.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla_helpers {

using namespace yla;

namespace {

void AddHostServices(IServiceLocator* locator, clsid_t clsid, std::initializer_list<uint32_t> iids) {
  vector_t<uint32_t> list(iids);
  AddServices(locator, clsid, &list, kHostLibraryModule, 0);
}

}  // namespace

void RegisterHostServices(IServiceLocator* locator) {
  // Order matters: the first holder of an interface id stays its default.
  try {
    AddHostServices(locator, 0x002849bc, {0xccd50778});              // Timer
    AddHostServices(locator, 0xcfc85774, {0x4ecb4ca0});              // sync objects factory
    AddHostServices(locator, 0x50346620, {0x8b877874});              // AllocatorsFactory
    AddHostServices(locator, 0x79131e29, {0x16fb48d6, 0x7cc64bff});  // StorageSerializer
    AddHostServices(locator, 0x7bbedf0d, {0x239fc1db});              // BinarySerializer
    AddHostServices(locator, 0x6df6c1d8, {0x65507d11});              // not in the library; never asked for
    AddHostServices(locator, 0x624d978f, {0x570372fa});              // XML storage factory
    AddHostServices(locator, 0x6332d8fd, {0x47eaa67d});              // XML storage factory 2
    AddHostServices(locator, 0x0d08a85c, {0x2d52630a});              // JSON storage factory
    AddHostServices(locator, 0x51efb850, {0xcfd465f9});              // values-free adapter factory
    AddHostServices(locator, 0xd7f83506, {0xa53230cb, 0xfe7da4e6, 0x9f0effd8});  // MetaInfoRegistry
    AddHostServices(locator, 0x59e90960, {0xa96f285b, 0x75d05098, 0x3e301f74});  // PSFactoryRegistry
    RegisterModuleFactory(locator, 0x4887d3f5, kHostLibraryModule);  // ThreadSharedContext
    RegisterModuleFactory(locator, 0x81ac2edf, kHostLibraryModule);  // MemoryCacheManager
    AddHostServices(locator, kThreadManagerClsid, {0x7e948c48, 0xfe5341d4, 0x58fa01bf});
    ThreadManagerSettings managerSettings{10000000, 60000};
    AddClassConstructor<IThreadManagerConstruct>(locator, kThreadManagerClsid, managerSettings);
    AddHostServices(locator, kThreadPool1Clsid, {0x0bad44eb});
    ThreadPoolParams poolParams{0, 8, 0, false, 0, 0, 0x1000000, 100};
    AddClassConstructor<IThreadPool1Construct>(locator, kThreadPool1Clsid, poolParams);
  } catch (...) {
    // A list that cannot be built leaves the rest unregistered, as a failed load would.
  }
}

}  // namespace yla_helpers
