// "rules.xml" read as the host reads it: through the framework classes of the
// loaded modules, over a locator that can refuse any one of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "licensing/agreements/agreements_interfaces.h"
#include "licensing/agreements/agreements_structures.h"
#include "locator/locator_interfaces.h"
#include "processor/agreements/init_licensing.h"
#include "processor_test_locator.h"
#include "testing/loaded_module.h"
#include "vesk_tools/file_io.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "testing/temp_folder.h"

namespace {

using larkspan::testing::ProcessorTestLocator;
using licensing::agreements::AgreementsManagerSettings;

// The code the test locator returns for a refused interface; every refusal case also expects its
// exception to carry this code.
constexpr yla::result_t kRefused = yla::eModuleNotFound;

// Rules with one agreement and a send policy of count 3 and timeout 60; the first test checks
// which of these values reach the manager's constructor.
const char kRules[] =
    "<root><agreementsData><existingAgreements>"
    "<item><id>Eula</id><version>1.0</version><tag>eula</tag></item>"
    "</existingAgreements></agreementsData>"
    "<agreementStatisticSendPolicy><count>3</count><timeout>60</timeout></agreementStatisticSendPolicy></root>";

// The holder of the manager's class: keeps the constructor caller it is given.
class ManagerHolder : public yla_helpers::ILocatorController, public yla_helpers::IServiceHolder {
 public:
  // The holder lives inside RulesHost, so its lifetime follows that struct and the reference
  // counts stay constant.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Answers only for its two interfaces; any other id clears the output and returns eNoInterface.
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid == yla_helpers::ILocatorController::IID) {
      *out = static_cast<yla_helpers::ILocatorController*>(this);
      return yla::sOk;
    }
    if (iid == yla_helpers::IServiceHolder::IID) {
      *out = static_cast<yla_helpers::IServiceHolder*>(this);
      return yla::sOk;
    }
    *out = nullptr;
    return yla::eNoInterface;
  }
  yla::result_t AddServiceHolder(uint32_t, const yla::vector_t<uint32_t>*, IServiceHolder*) override {
    return yla::eNotImplemented;
  }
  // Only the agreements manager's class id is served, by this same object, which is how the
  // constructor caller that InitLicensing registers reaches SetConstructorCaller; other keys clear
  // the output and get eNotFound.
  yla::result_t GetServiceHolder(uint32_t key, IServiceHolder** out) override {
    *out = nullptr;
    if (key != licensing_init::kAgreementsManagerClsid) return yla::eNotFound;
    *out = this;
    return yla::sOk;
  }
  yla::result_t SetTraceOptions(const yla_helpers::TraceOptions*) override { return yla::eNotImplemented; }
  yla::result_t RemoveServiceHolder(uint32_t) override { return yla::eNotImplemented; }
  yla::result_t GetObject(yla::IServiceLocator*, yla::iid_t, void**) override { return yla::eNotImplemented; }
  yla::result_t Shutdown() override { return yla::sOk; }
  yla::result_t CanRelease() override { return yla::sOk; }
  yla::result_t AddDependencies(const yla::vector_t<uint32_t>*) override { return yla::sOk; }
  yla::result_t SetTracePrefix(const yla::string_t*) override { return yla::sOk; }
  // Keeps the caller so the test can later call it with a ManagerStub and see the settings built
  // from rules.xml.
  yla::result_t SetConstructorCaller(yla_helpers::IConstuctorCaller* caller) override {
    constructor = yla::objptr_t<yla_helpers::IConstuctorCaller>(caller);
    return yla::sOk;
  }

  // Empty until InitLicensing registers the manager's class; the first test asserts that it has
  // been set.
  yla::objptr_t<yla_helpers::IConstuctorCaller> constructor;
};

// The manager as its constructor caller sees it.
class ManagerStub : public licensing::agreements::IAgreementsManagerConstruct {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid != IID) return yla::eNoInterface;
    *out = static_cast<IAgreementsManagerConstruct*>(this);
    return yla::sOk;
  }
  // Records what the settings carry instead of building a manager: the policy's count and timeout,
  // and each existing agreement's id in order.
  yla::result_t Construct(const AgreementsManagerSettings& given) override {
    retryCount = given.agreementStatisticSendPolicy.count;
    retryTimeout = given.agreementStatisticSendPolicy.timeout;
    for (const auto& agreement : given.agreementsData.existingAgreements) agreementIds.push_back(agreement.id.c_str());
    ++constructed;
    return yla::sOk;
  }

  uint32_t retryCount = 0;
  uint32_t retryTimeout = 0;
  std::vector<std::string> agreementIds;
  // Counts the calls, so the test can see that the caller constructs exactly once.
  int constructed = 0;
};

// A host's locator over the classes of the loaded modules.
struct RulesHost {
  // Declared before the locator, so it is destroyed after it; the locator keeps a pointer to the
  // holder and releases it in its destructor.
  ManagerHolder holder;
  ProcessorTestLocator locator;
};

class LicensingSetUpTest : public ::testing::Test {
 protected:
  // Both framework modules are loaded before any host is built, because NewHost creates the
  // registry, provider and storage services from them.
  void SetUp() override {
    ASSERT_TRUE(qrService.Load("libqr_service.so")) << qrService.Error();
    ASSERT_TRUE(pactMeta.Load("libpact_meta.so")) << pactMeta.Error();
    ASSERT_FALSE(temp.Path().empty());
    folder = temp.Path();
    ASSERT_NO_FATAL_FAILURE(NewHost());
  }
  // Releases the host's objects while the modules that created them are still loaded.
  void TearDown() override { host.reset(); }

  // Each call replaces the previous host, together with its refusals, so every case of the failure
  // test starts from a clean locator.
  void NewHost() {
    host.reset(new RulesHost);
    ProcessorTestLocator& locator = host->locator;
    // As in the host: the meta module's provider inside the framework's registry.
    auto registry = Create<yla::IMetaInfoProviderRegistry>(qrService, 0xd7f83506);
    auto provider = Create<yla::IMetaInfoProvider>(pactMeta, 0x2906bef0);
    ASSERT_TRUE(registry && provider);
    ASSERT_EQ(registry->Register(provider.get()), yla::sOk);
    yla::objptr_t<yla::IMetaInfoRegistry> lookup;
    ASSERT_EQ(registry->QueryInterface(yla::IMetaInfoRegistry::IID, lookup.receive_void()), yla::sOk);
    locator.Provide(yla::IMetaInfoRegistry::IID, lookup.get());
    // Each pair is a class id in the service module and the interface id it is provided under; the
    // failure test refuses these three one at a time.
    for (auto service : {std::make_pair(0x51efb850u, yla::IValuesFreeStorageAdapterFactory::IID),
                         std::make_pair(0x6332d8fdu, yla::IXmlStorageFactory2::IID),
                         std::make_pair(0x79131e29u, yla::IStorageSerializer2::IID)}) {
      yla::objptr_t<yla::IObjectFactory> factory;
      ASSERT_EQ(qrService.getFactory(&locator, service.first, factory.receive()), yla::sOk);
      yla::objptr_t<yla::IObject> object;
      ASSERT_EQ(factory->CreateInstance(&locator, service.second, object.receive_void()), yla::sOk);
      locator.Provide(service.second, object.get());
    }
    // The holder is offered under the controller id, so that InitLicensing's class registration
    // reaches it through the locator.
    locator.Provide(yla_helpers::ILocatorController::IID,
                    static_cast<yla_helpers::ILocatorController*>(&host->holder));
  }

  // Returns an empty pointer when the module has no factory for the class id; the result of
  // CreateInstance is not checked, so callers test the pointer instead, as NewHost does.
  template <class I>
  yla::objptr_t<I> Create(yla::testing::LoadedModule& module, yla::clsid_t clsid) {
    yla::objptr_t<yla::IObjectFactory> factory;
    yla::objptr_t<I> object;
    if (yla::Succeeded(module.getFactory(&host->locator, clsid, factory.receive())))
      factory->CreateInstance(&host->locator, I::IID, object.receive_void());
    return object;
  }

  // Overwrites rules.xml in the temp folder; each case writes its own rules before calling Init.
  void WriteRules(const std::string& text) { std::ofstream(folder + "/rules.xml") << text; }
  void Init() {
    // Widens each byte to one UTF-16 unit, so the conversion holds for an ASCII temp path.
    const std::u16string path(folder.begin(), folder.end());
    licensing_init::InitLicensing(&host->locator, yla::wstring_t(path.c_str()));
  }

  yla::testing::LoadedModule qrService;
  yla::testing::LoadedModule pactMeta;
  std::unique_ptr<RulesHost> host;
  larkspan_testing::TempFolder temp{"larkspan_rules_"};
  std::string folder;
};

// Init reads rules.xml and leaves a constructor caller with the holder; calling it with the stub
// shows that the timeout and the agreement ids come from the file, while the retry count does not.
TEST_F(LicensingSetUpTest, ManagerIsConstructedWithTheRulesAndTheFixedRetryCount) {
  WriteRules(kRules);
  Init();
  ASSERT_TRUE(host->holder.constructor);
  ManagerStub manager;
  ASSERT_EQ(host->holder.constructor->Call(&manager), yla::sOk);
  EXPECT_EQ(manager.constructed, 1);
  EXPECT_EQ(manager.retryCount, 7u);  // whatever the file says
  EXPECT_EQ(manager.retryTimeout, 60u);
  EXPECT_EQ(manager.agreementIds, std::vector<std::string>{"Eula"});
}

// Each case breaks one step, either by refusing one locator interface or by writing XML that does
// not parse or a count that does not deserialize, and expects that step's exception text and
// source file.
TEST_F(LicensingSetUpTest, EachFailingStepThrowsItsOwnText) {
  const struct {
    const char* rules;
    yla::iid_t refused;  // 0: none
    const char* file;
    std::u16string message;  // the whole text, or its start when `prefixOnly`
    bool prefixOnly;
  } cases[] = {
      {kRules, yla::IValuesFreeStorageAdapterFactory::IID, "include/vesk_tools/xml_helpers",
       u"Can not get IValuesFreeStorageAdapterFactory", false},
      {kRules, yla::IXmlStorageFactory2::IID, "include/vesk_tools/xml_helpers",
       u"Failed to get yla::IXmlStorageFactory2", false},
      {"<root><unclosed></root>", 0, "include/vesk_tools/xml_helpers", u"CreateXmlStorageFromIO", false},
      {kRules, yla::IStorageSerializer2::IID, "include/vesk_tools/storage_serialize_helpers",
       u"Failed to get yla::IStorageSerializer2", false},
      {"<root><agreementStatisticSendPolicy><count>many</count></agreementStatisticSendPolicy></root>", 0,
       "include/vesk_tools/storage_serialize_helpers", u"Deserialize, Object name: ", true},
      {kRules, yla_helpers::ILocatorController::IID, "UpdaterFramework/Sdk/init_licensing",
       u"Error in AddClassConstructor (IAgreementsManagerConstruct)", false},
  };
  for (const auto& c : cases) {
    // The expected texts are ASCII, so narrowing them unit by unit gives a readable trace.
    SCOPED_TRACE(std::string(c.message.begin(), c.message.end()));
    ASSERT_NO_FATAL_FAILURE(NewHost());
    WriteRules(c.rules);
    // The refusal is set after NewHost, so it applies only to this case's fresh locator.
    if (c.refused) host->locator.Fail(c.refused, kRefused);
    try {
      Init();
      // Reached only if Init returns without throwing.
      ADD_FAILURE() << "no failure";
    } catch (const yla::SystemException& e) {
      const std::u16string message(e.Message().data(), e.Message().size());
      // The deserialize message goes on past "Object name: " with detail that the case does not
      // fix, so only its start is compared.
      if (c.prefixOnly)
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
      else
        EXPECT_EQ(message, c.message);
      EXPECT_STREQ(e.File(), c.file);
      // A refusal must pass the locator's code through unchanged; parse and deserialize failures
      // are only required to carry some failure code.
      if (c.refused) {
        EXPECT_EQ(e.Code(), kRefused);
      }
      EXPECT_TRUE(yla::Failed(e.Code()));
    }
  }
}

// A FileIO is attached to a mkstemp descriptor that holds the six bytes "abcdef".
TEST(HostFileIOTest, StaysWithinThe32BitRangeAndClosesItsDescriptor) {
  char path[] = "/tmp/larkspan_fileio_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abcdef", 6), 6);
  yla::result_t made = yla::eFail;
  auto io = yla::objptr_t<yla::IIO>::adopt(yla::NewHeapObject<yla::detail::FileIO>(nullptr, &made));
  ASSERT_EQ(made, yla::sOk);
  static_cast<yla::detail::FileIO*>(io.get())->Attach(fd);

  void* face = nullptr;
  // Id 0 answers with the object itself and adds a reference, which is released right away; id
  // 0x0b is refused.
  EXPECT_EQ(io->QueryInterface(0, &face), yla::sOk);
  EXPECT_EQ(face, io.get());
  static_cast<yla::IObject*>(face)->Release();
  EXPECT_EQ(io->QueryInterface(0x0b, &face), yla::eNoInterface);

  uint64_t position = 0;
  ASSERT_EQ(io->Seek(yla::IIO::kSeekBegin, 2, &position), yla::sOk);
  EXPECT_EQ(position, 2u);
  // Origin 3 is not one of the seek origins and is refused.
  EXPECT_EQ(io->Seek(3, 0, nullptr), yla::eInvalidArgument);
  // 1<<31 is 2147483648, one past the largest signed 32-bit value, and -(1<<31)-1 is one below the
  // smallest; both are refused.
  EXPECT_EQ(io->Seek(yla::IIO::kSeekBegin, int64_t(1) << 31, nullptr), yla::eInvalidArgument);
  EXPECT_EQ(io->Seek(yla::IIO::kSeekCurrent, -(int64_t(1) << 31) - 1, nullptr), yla::eInvalidArgument);
  ASSERT_EQ(io->GetPosition(&position), yla::sOk);
  EXPECT_EQ(position, 2u);  // the refused seeks did not move it
  // Reading from position 2 of "abcdef" into an 8-byte buffer gives back the 4 remaining bytes,
  // "cdef".
  char buffer[8] = {};
  uint32_t read = 0;
  ASSERT_EQ(io->Read(buffer, sizeof buffer, &read), yla::sOk);
  EXPECT_EQ(std::string(buffer, read), "cdef");

  // 0x80000000 is 2^31, over the same 32-bit limit, so the size stays at 6.
  EXPECT_EQ(io->SetSize(0x80000000ull), yla::eInvalidArgument);
  uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), yla::sOk);
  EXPECT_EQ(size, 6u);
  ASSERT_EQ(io->SetSize(3), yla::sOk);
  ASSERT_EQ(io->GetSize(&size), yla::sOk);
  EXPECT_EQ(size, 3u);

  // Dropping the last reference closes the descriptor, so fcntl on it then fails with -1; unlink
  // removes the temp file afterwards.
  io.reset();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  unlink(path);
}

}  // namespace
