/*
 * Tests turning module names into library file names, loading component libraries into
 * DllFactoryImpl factories, and registering the host services. The load tests use fixture
 * libraries under LOCATOR_FIXTURE_DIR. "noentry" lacks the module entry, and "busy" exports hooks
 * to mark it as having live objects and to count how often it was asked. The tests reach those
 * hooks by reopening the library with RTLD_NOLOAD, which only succeeds while it is still mapped,
 * and they close every handle they open. HostServicesTest registers the host services in a fresh
 * TestLocator before each test.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "locator/host_services.h"
#include "locator/module_loading.h"
#include "test_components.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace {

using namespace yla;
using namespace locator_testing;
using yla_helpers::DllFactoryImpl;

TEST(ModuleFileName, FollowsTheModuleFileRule) {
  // The rule shown by the cases: "lib" goes before the last path component and ".so" after it. A
  // trailing slash or an empty name therefore leaves just "lib.so".
  struct Case {
    const char16_t* name;
    const char16_t* file;
  } cases[] = {
      {u"qr_service", u"libqr_service.so"},
      {u"/opt/app/agreements", u"/opt/app/libagreements.so"},
      {u"a/b/c", u"a/b/libc.so"},
      {u"/opt/app/", u"/opt/app/lib.so"},
      {u"", u"lib.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(yla_helpers::ModuleFileName(c.name).view(), std::u16string_view(c.file));
}

TEST(LoadComponentModule, ReportsEachKindOfFailure) {
  {
    auto* factory = new Object<DllFactoryImpl, SimpleObjectFactory>();
    yla_helpers::ModuleLoadResult r = yla_helpers::LoadComponentModule(factory, 1, u"/no/such/folder/mod");
    // A missing file gives code -2 and a text naming the file that was tried, and the factory
    // keeps no handle.
    EXPECT_EQ(r.code, -2);
    EXPECT_NE(std::string(r.text.c_str()).find("libmod.so"), std::string::npos) << r.text.c_str();
    EXPECT_EQ(factory->Handle(), nullptr);
    factory->Release();
  }
  {
    auto* factory = new Object<DllFactoryImpl, SimpleObjectFactory>();
    // 0xD800 is an unpaired surrogate, so the name is not valid UTF-16 and loading stops with
    // EINVAL before any file is tried.
    const char16_t bad[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(yla_helpers::LoadComponentModule(factory, 1, bad).code, EINVAL);
    factory->Release();
  }
  {
    auto* factory = new Object<DllFactoryImpl, SimpleObjectFactory>();
    // The library loads but has no ylaGetObjectFactory. The text names that symbol, and the handle
    // is given back, so the factory holds none.
    yla_helpers::ModuleLoadResult r = yla_helpers::LoadComponentModule(factory, 1, u"" LOCATOR_FIXTURE_DIR "/noentry");
    EXPECT_EQ(r.code, -2);
    EXPECT_NE(std::string(r.text.c_str()).find("ylaGetObjectFactory"), std::string::npos) << r.text.c_str();
    EXPECT_EQ(factory->Handle(), nullptr);
    factory->Release();
  }
}

// A module that still has live objects when its last factory goes keeps its
// code mapped (a thread of it may still run); an idle one is unloaded.
TEST(LoadComponentModule, AModuleWithLiveObjectsIsNotUnloaded) {
  const std::string path = LOCATOR_FIXTURE_DIR "/libbusy.so";
  // Runs once with the module marked busy and once idle, with a fresh factory each time.
  for (const int busy : {1, 0}) {
    auto* factory = new Object<DllFactoryImpl, SimpleObjectFactory>();
    ASSERT_EQ(yla_helpers::LoadComponentModule(factory, 1, u"" LOCATOR_FIXTURE_DIR "/busy").code, 0);
    // RTLD_NOLOAD only returns a handle if the library is already mapped, and that handle adds a
    // reference, hence the dlclose right after.
    void* probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(probe, nullptr);
    reinterpret_cast<void (*)(int)>(dlsym(probe, "larkspanSetBusy"))(busy);
    dlclose(probe);
    factory->Release();
    probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // After the last factory goes, the library must still be mapped exactly when it was marked
    // busy.
    EXPECT_EQ(probe != nullptr, busy == 1) << "busy: " << busy;
    if (probe) {
      // Let the kept module go for the next case.
      reinterpret_cast<void (*)(int)>(dlsym(probe, "larkspanSetBusy"))(0);
      // The first close drops this probe's handle and the second drops the reference kept for the
      // busy module, so the idle case starts from an unmapped library.
      dlclose(probe);
      dlclose(probe);
    }
  }
}

// Only the last of the host's factories of a library can unmap it: the ones
// before it close at once, however busy the module, and are not held up by
// its objects (the host library's live until the last locator goes).
TEST(LoadComponentModule, OnlyTheLastFactoryOfALibraryWaitsForItsObjects) {
  const std::string path = LOCATOR_FIXTURE_DIR "/libbusy.so";
  auto* first = new Object<DllFactoryImpl, SimpleObjectFactory>();
  auto* second = new Object<DllFactoryImpl, SimpleObjectFactory>();
  // Two factories with different ids load the same library.
  ASSERT_EQ(yla_helpers::LoadComponentModule(first, 1, u"" LOCATOR_FIXTURE_DIR "/busy").code, 0);
  ASSERT_EQ(yla_helpers::LoadComponentModule(second, 2, u"" LOCATOR_FIXTURE_DIR "/busy").code, 0);
  void* probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(probe, nullptr);
  auto setBusy = reinterpret_cast<void (*)(int)>(dlsym(probe, "larkspanSetBusy"));
  auto takeAsked = reinterpret_cast<int (*)()>(dlsym(probe, "larkspanTakeAsked"));
  setBusy(1);
  // Reads and resets the hook's count so that only asks made by the releases below are seen.
  takeAsked();

  first->Release();
  // Releasing the first factory must not consult the module, because the second still holds the
  // library.
  EXPECT_EQ(takeAsked(), 0) << "a factory whose library another one holds asked the module";
  second->Release();
  // The last factory has to ask the busy module before deciding whether to unmap it.
  EXPECT_GT(takeAsked(), 0) << "the last factory closed a busy module unasked";
  // Still mapped: the busy module was kept, not closed.
  setBusy(0);
  // This closes the probe from the first dlopen; reopening with RTLD_NOLOAD then proves the module
  // stayed mapped.
  dlclose(probe);
  probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(probe, nullptr);
  // Let the kept module go.
  dlclose(probe);
  // One close for the new probe and one for the reference that kept the busy module.
  dlclose(probe);
}

TEST(RegisterModuleFactory, TracesTheLoaderFailure) {
  TestLocator locator;
  // A failed load returns eFail and traces exactly one line with the loader's code -2 and the
  // module name. Nothing is registered, so the factory lookup, AddServices and the holder lookup
  // all fail as well.
  EXPECT_EQ(yla_helpers::RegisterModuleFactory(&locator, 0x1234, u"/no/such/folder/mod"), eFail);
  auto lines = locator.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected = "Failed to load module '/no/such/folder/mod': System error code(-2): ";
  EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
  IObjectFactory* factory = nullptr;
  EXPECT_EQ(locator.GetClassFactory(0x1234, &factory), eNotSupported);
  vector_t<uint32_t> ids = Ids({0x11});
  EXPECT_EQ(yla_helpers::AddServices(&locator, 0x1234, &ids, u"/no/such/folder/mod", 0), eFail);
  yla_helpers::IServiceHolder* holder = nullptr;
  EXPECT_EQ(locator.GetServiceHolder(0x1234, &holder), eNotFound);
}

class HostServicesTest : public ::testing::Test {
 protected:
  // Every test starts from a locator with the host services registered and nothing created yet.
  void SetUp() override { yla_helpers::RegisterHostServices(&locator); }
  TestLocator locator;
};

TEST_F(HostServicesTest, ServicesAreMadeOnFirstRequest) {
  objptr_t<IXmlStorageFactory> xml;
  ASSERT_EQ(locator.GetInterface(IXmlStorageFactory::IID, 0, xml.receive_void()), sOk);
  objptr_t<IStorage> storage;
  EXPECT_EQ(xml->CreateXmlStorageFromText("<root><component module=\"m\"/></root>", storage.receive()), sOk);

  void* byKey = nullptr;
  void* byId = nullptr;
  // The same interface asked with a key and without one yields one object, so the service is made
  // once. Each successful GetInterface adds a reference, hence the two releases.
  ASSERT_EQ(locator.GetInterface(0x8b877874, 0x50346620, &byKey), sOk);
  ASSERT_EQ(locator.GetInterface(0x8b877874, 0, &byId), sOk);
  EXPECT_EQ(byKey, byId);
  static_cast<IObject*>(byKey)->Release();
  static_cast<IObject*>(byId)->Release();
  // No line traced means no registration or creation step failed.
  EXPECT_TRUE(locator.Lines().empty());
}

TEST_F(HostServicesTest, FactoryOnlyClassesHaveNoHolder) {
  // These classes have factories but no holder. Asking for a service fails, while fetching the
  // factory and creating an instance from it succeed.
  for (clsid_t clsid : {0x4887d3f5u, 0x81ac2edfu}) {
    void* out = nullptr;
    EXPECT_EQ(locator.GetInterface(0, clsid, &out), eNoInterface) << std::hex << clsid;
    objptr_t<IObjectFactory> factory;
    EXPECT_EQ(locator.GetClassFactory(clsid, factory.receive()), sOk) << std::hex << clsid;
    objptr_t<IObject> made;
    EXPECT_EQ(yla_helpers::CreateClassInstance(&locator, clsid, 0, made.receive_void()), sOk) << std::hex << clsid;
  }
  // The row whose class the library lacks fails on request, again on every request.
  for (int i = 0; i < 2; ++i) {
    void* out = nullptr;
    EXPECT_EQ(locator.GetInterface(0x65507d11, 0, &out), eNotImplemented);
  }
}

TEST_F(HostServicesTest, ThreadServicesGetTheirConstructorCallers) {
  // Unlike the factory-only classes, the thread classes have holders.
  for (clsid_t clsid : {yla_helpers::kThreadManagerClsid, yla_helpers::kThreadPool1Clsid}) {
    objptr_t<yla_helpers::IServiceHolder> holder;
    EXPECT_EQ(locator.GetServiceHolder(clsid, holder.receive()), sOk) << std::hex << clsid;
  }
  void* pool = nullptr;
  ASSERT_EQ(locator.GetInterface(0x0bad44eb, 0, &pool), sOk);
  static_cast<IObject*>(pool)->Release();
  // The pool was made, so Shutdown is called while its holder is live.
  locator.Shutdown();
}

TEST_F(HostServicesTest, SecondRegistrationOfAClassKeepsTheFirstFactory) {
  objptr_t<IObjectFactory> first;
  ASSERT_EQ(locator.GetClassFactory(0x624d978f, first.receive()), sOk);
  // Registering the class again still reports sOk, yet the lookup below must return the factory
  // already there.
  EXPECT_EQ(yla_helpers::RegisterModuleFactory(&locator, 0x624d978f, yla_helpers::kHostLibraryModule), sOk);
  objptr_t<IObjectFactory> now;
  ASSERT_EQ(locator.GetClassFactory(0x624d978f, now.receive()), sOk);
  EXPECT_EQ(first.get(), now.get());
}

TEST(HostServicesMissingLibrary, LeavesNothingRegistered) {
  // A locator whose loader cannot find the library: the module name resolves nowhere.
  TestLocator locator;
  // The library cannot be found, so no factory or holder is registered.
  EXPECT_EQ(yla_helpers::RegisterModuleFactory(&locator, 0x1, u"/no/such/folder/qr_service"), eFail);
  // With no holder for that class, a constructor caller cannot be attached.
  EXPECT_EQ(yla_helpers::AddClassConstructor<ITestConstruct>(&locator, 0x1b494082, 0), eNotFound);
}

}  // namespace
