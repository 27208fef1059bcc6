/*
 * Tests the proxy settings provider. It builds its answer from the updater configuration model
 * held in a QNimbleContainer and from two outside services found through the locator: a host
 * locality checker and a proxy detector. The fixture registers the model, provides fakes that
 * count their calls, and switches the proxy on. Each test then changes the connection settings and
 * calls ResolveProxy, which reads them afresh on every call. The checker is asked only when bypass
 * is set, and the detector only when no server is specified. A failing outside call comes back
 * traced, with an empty answer.
 */
#include "services/proxy/yla_proxy_settings_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "container/qnimble_container.h"
#include "host_test_locator.h"
#include "settings/updater_configuration_model.h"
#include "yla/rtl/object/object.h"

using namespace yla;
using namespace larkspan::services;
using ps::DetectedProxy;
using ps::IHostLocalityChecker;
using ps::IProxyDetector;
using ps::IProxySettingsProvider;
using ps::ProxyEntry;

namespace {

// Copies a wstring_t into a std::u16string so answers can be compared with u"" literals.
std::u16string Text(const wstring_t& s) { return std::u16string(s.data(), s.size()); }

class FakeDetector : public SimpleObjectBase<NoServiceStrategy, IProxyDetector> {
 public:
  result_t DetectProxy(const wstring_t& url, uint32_t mode, uint32_t flags, vector_t<DetectedProxy>* out) override {
    ++calls;
    lastUrl = Text(url);
    lastMode = mode;
    lastFlags = flags;
    // A failing answer is returned before anything is added to out.
    if (Failed(answer)) return answer;
    for (const DetectedProxy& p : found) out->push_back(p);
    return sOk;
  }
  int calls = 0;
  std::u16string lastUrl;
  // lastFlags starts at 99, so a later 0 shows that the provider passed 0.
  uint32_t lastMode = 0, lastFlags = 99;
  result_t answer = sOk;
  std::vector<DetectedProxy> found;
};

class FakeChecker : public SimpleObjectBase<NoServiceStrategy, IHostLocalityChecker> {
 public:
  result_t IsLocalHost(const wstring_t&) override {
    ++calls;
    return answer;
  }
  int calls = 0;
  // Returned unchanged from IsLocalHost. The tests set 0 to make the target local and 3 to make it
  // remote.
  result_t answer = 1;
};

DetectedProxy Detected(const char16_t* address, uint16_t port, uint32_t kind) {
  DetectedProxy p;
  p.address = address;
  p.port = port;
  p.kind = kind;
  return p;
}

class ProxyProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The container takes the model; the raw `model` pointer is still used to change the settings
    // during the test.
    container.registerInstance<IUpdaterConfigurationModel, UpdaterConfigurationModel>(model, NoTag);
    // Provide takes its own reference, so both the fixture's objptr_t and the locator hold the
    // fakes.
    locator.Provide(IProxyDetector::IID, detector.get());
    locator.Provide(IHostLocalityChecker::IID, checker.get());
    ASSERT_EQ(CreateProxySettingsProvider(&locator, &container, provider.receive()), sOk);
    // Every test starts with the proxy on.
    connection()->useProxyServer()->setValue(true);
  }

  ConnectionSettings* connection() { return model->connectionSettings(); }

  void Specify(const char* address, int port) {
    connection()->useSpecifiedProxyServerSettings()->setValue(true);
    connection()->addressProxyServer()->setValue(QString::fromUtf8(address));
    connection()->portProxyServer()->setValue(port);
  }

  // Resolve passes mode 5, yet LastDetectedProxyWins shows that the detector receives mode 1 and
  // flags 0.
  result_t Resolve() { return provider->ResolveProxy(u"http://updates.example/index.xml", 5, &answer); }

  QNimbleContainer container;  // owns the model
  UpdaterConfigurationModel* model = new UpdaterConfigurationModel();
  larkspan::testing::HostTestLocator locator;
  objptr_t<FakeDetector> detector{new FakeDetector()};
  objptr_t<FakeChecker> checker{new FakeChecker()};
  objptr_t<IProxySettingsProvider> provider;
  vector_t<ProxyEntry> answer;
};

TEST_F(ProxyProviderTest, NoProxyWhenSwitchedOff) {
  connection()->useProxyServer()->setValue(false);
  connection()->byPassProxyServer()->setValue(true);
  Specify("proxy.example", 8080);
  // A stale entry must be removed even when no proxy is used.
  answer.push_back(ProxyEntry());
  EXPECT_EQ(Resolve(), sOk);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(checker->calls, 0);
  EXPECT_EQ(detector->calls, 0);
}

TEST_F(ProxyProviderTest, LocalHostsBypassTheProxyOnlyWhenAsked) {
  // With 0 the checker reports a local host, so with bypass on the answer stays empty and the
  // detector is skipped.
  checker->answer = 0;
  connection()->byPassProxyServer()->setValue(true);
  EXPECT_EQ(Resolve(), sOk);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(checker->calls, 1);
  EXPECT_EQ(detector->calls, 0);

  // Settings are read afresh: without bypass the checker is not asked.
  connection()->byPassProxyServer()->setValue(false);
  EXPECT_EQ(Resolve(), sOk);
  EXPECT_EQ(checker->calls, 1);
  EXPECT_EQ(detector->calls, 1);
  EXPECT_EQ(answer.size(), 1u);

  // A remote host goes on to the proxy.
  checker->answer = 3;
  connection()->byPassProxyServer()->setValue(true);
  Specify("proxy.example", 3128);
  EXPECT_EQ(Resolve(), sOk);
  EXPECT_EQ(checker->calls, 2);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].port, 3128);
}

TEST_F(ProxyProviderTest, SpecifiedServerGivesOneConfiguredEntry) {
  struct Case {
    int configured;
    uint16_t port;
  } cases[] = {{8080, 8080}, {70000, 4464}, {0, 0}};
  for (const Case& c : cases) {
    Specify("proxy.example", c.configured);
    ASSERT_EQ(Resolve(), sOk);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(Text(answer[0].address), u"proxy.example");
    EXPECT_EQ(answer[0].port, c.port);
    EXPECT_EQ(answer[0].proxyType, 0u);
    EXPECT_EQ(answer[0].marker, 1u);
  }
  // A specified server never reaches the detector.
  EXPECT_EQ(detector->calls, 0);
}

TEST_F(ProxyProviderTest, CredentialsOnlyWithAuthentication) {
  Specify("proxy.example", 8080);
  connection()->userNameProxyServer()->setValue(QString::fromUtf8("\u00e9mile"));
  connection()->passwordProxyServer()->setValue(QStringLiteral("pa55"));
  ASSERT_EQ(Resolve(), sOk);
  ASSERT_EQ(answer.size(), 1u);
  // A user name and password are set, but they are copied only once authentication is switched on
  // below.
  EXPECT_TRUE(answer[0].credentials.userName.empty());
  EXPECT_TRUE(answer[0].credentials.password.empty());

  connection()->useAuthenticationProxyServer()->setValue(true);
  ASSERT_EQ(Resolve(), sOk);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(Text(answer[0].credentials.userName), u"\u00e9mile");
  EXPECT_EQ(Text(answer[0].credentials.password), u"pa55");
}

TEST_F(ProxyProviderTest, LastDetectedProxyWins) {
  struct Case {
    uint32_t kind;
    uint32_t type;
  } cases[] = {{1, 1}, {2, 2}, {0, 0}, {7, 0}};
  for (const Case& c : cases) {
    // The first entry has kind 2, so taking it instead of the second would show in the type, the
    // address and the port.
    detector->found = {Detected(u"first.example", 81, 2), Detected(u"second.example", 82, c.kind)};
    ASSERT_EQ(Resolve(), sOk);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(Text(answer[0].address), u"second.example");
    EXPECT_EQ(answer[0].port, 82);
    EXPECT_EQ(answer[0].proxyType, c.type);
    EXPECT_EQ(answer[0].marker, 1u);
  }
  EXPECT_EQ(detector->lastUrl, u"http://updates.example/index.xml");
  EXPECT_EQ(detector->lastMode, 1u);
  EXPECT_EQ(detector->lastFlags, 0u);

  detector->found.clear();
  ASSERT_EQ(Resolve(), sOk);
  ASSERT_EQ(answer.size(), 1u);
  // With nothing detected there is still one entry, with an empty address.
  EXPECT_TRUE(answer[0].address.empty());
}

TEST_F(ProxyProviderTest, OutsideFailuresAreTracedWithAnEmptyAnswer) {
  const result_t refused = static_cast<result_t>(0x80000066u);
  struct Case {
    bool bypass;
    const char* message;
  } cases[] = {{true, "Can't detect host locality"}, {false, "Can't detect proxy"}};
  checker->answer = refused;
  detector->answer = refused;
  for (const Case& c : cases) {
    connection()->byPassProxyServer()->setValue(c.bypass);
    answer.push_back(ProxyEntry());
    // The outside code comes back unchanged, and the stale entry pushed just above is gone.
    EXPECT_EQ(Resolve(), refused);
    EXPECT_TRUE(answer.empty());
    auto lines = locator.m_tracer.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, 300);
    EXPECT_NE(lines.back().text.find("LaSp"), std::string::npos) << lines.back().text;
    EXPECT_NE(lines.back().text.find("ResolveProxy"), std::string::npos);
    EXPECT_NE(lines.back().text.find(c.message), std::string::npos) << lines.back().text;
  }
  void* face = nullptr;
  // Reserved is not implemented, and an unknown interface id is refused.
  EXPECT_EQ(provider->Reserved(), eNotImplemented);
  EXPECT_EQ(provider->QueryInterface(0x1234, &face), eNoInterface);
}

// Keeps what a block held when it is freed.
class InspectingAllocator : public SimpleObjectBase<NoServiceStrategy, IAllocator> {
 public:
  // Records each block's size so that Free can copy the block's bytes before it releases the
  // block.
  void* Alloc(uint32_t size) override {
    void* block = std::malloc(size);
    sizes[block] = size;
    return block;
  }
  void* Realloc(void*, uint32_t) override { return nullptr; }
  void Free(void* block) override {
    // The bytes are copied while the block is still valid; `freed` keeps them for inspection.
    freed.emplace_back(static_cast<const char*>(block), sizes[block]);
    sizes.erase(block);
    std::free(block);
  }
  std::map<void*, uint32_t> sizes;
  std::vector<std::string> freed;
};

TEST_F(ProxyProviderTest, OldEntriesAreEmptiedWithTheirPasswordsOverwritten) {
  objptr_t<InspectingAllocator> allocator(new InspectingAllocator());
  {
    // 20 characters, matched by the 20 'z' characters expected below.
    const char16_t secret[] = u"a-rather-long-secret";
    ProxyEntry old;
    old.credentials.password = wstring_t(secret, Allocator<char16_t>(allocator.get()));
    answer.push_back(std::move(old));
  }
  // Drops the frees made while the entry was built, so only the frees done by ResolveProxy are
  // counted.
  allocator->freed.clear();  // the local entry, copied into the list
  connection()->useProxyServer()->setValue(false);
  ASSERT_EQ(Resolve(), sOk);
  EXPECT_TRUE(answer.empty());
  ASSERT_EQ(allocator->freed.size(), 1u);
  const std::u16string expected(20, u'z');
  // The freed password buffer holds 'z' in each of its 20 UTF-16 units (40 bytes), so the password
  // was overwritten before the buffer was released.
  EXPECT_EQ(std::memcmp(allocator->freed[0].data(), expected.data(), expected.size() * 2), 0);
}

TEST(ProxyProviderSetUp, MissingOutsideComponentsFailTheSetUp) {
  QNimbleContainer container;
  container.registerInstance<IUpdaterConfigurationModel, UpdaterConfigurationModel>(new UpdaterConfigurationModel(),
                                                                                    NoTag);
  larkspan::testing::HostTestLocator locator;
  objptr_t<FakeDetector> detector(new FakeDetector());
  // Only the detector is given. Without the locality checker, registration throws a
  // SystemException that names the get-interface helper.
  locator.Provide(IProxyDetector::IID, detector.get());
  try {
    RegisterProxySettingsProvider(&locator, &container);
    FAIL() << "no exception";
  } catch (const SystemException& e) {
    EXPECT_STREQ(e.File(), "UpdaterFramework/Sdk/yla_helpers/auto_get_interface");
    EXPECT_TRUE(Failed(e.Code()));
  }
  // Without a tracer nothing is made.
  larkspan::testing::HostTestLocator bare;
  bare.tracer = nullptr;
  EXPECT_THROW(RegisterProxySettingsProvider(&bare, &container), GetInterfaceException);
}

}  // namespace
