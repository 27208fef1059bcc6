/*
 * Tests the VESK setup helpers against fakes that the test locator hands out: the PCID text, the
 * config names built from host environment variables, and the prepare, commit and rollback
 * sequence over two receivers, with its failure paths. FakeEnvironment replaces only a whole
 * %name% pattern. FakeReceiver writes each call into a log shared by both receivers, so the order
 * across them can be compared with one vector. Each update case builds a fresh locator and log, so
 * receivers and calls never carry over from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/vesk/init_vesk.h"
#include "processor_test_locator.h"
#include "yla/rtl/object/object.h"
#include "yla/system/interfaces/environment.h"

namespace {

using namespace larkspan::processor;
using namespace vesk_helper;

class FakeEnvironment : public yla::SimpleObjectBase<yla::NoServiceStrategy, yla::IEnvironment> {
 public:
  // Only text that is exactly "%" + name + "%" for a known variable is replaced. Anything else,
  // including a name embedded in longer text, is appended unchanged, so an unknown name comes back
  // as the pattern itself.
  yla::result_t ExpandEnvironmentVars(const char16_t* text, yla::wstring_t* out) override {
    std::u16string_view pattern(text);
    for (const auto& v : variables)
      if (pattern == u"%" + v.first + u"%") {
        out->append(v.second.data(), static_cast<uint32_t>(v.second.size()));
        return yla::sOk;
      }
    out->append(text);  // unknown names stay as they are
    return yla::sOk;
  }
  std::vector<std::pair<std::u16string, std::u16string>> variables;
};

// Records the calls of both receivers in one log.
class FakeReceiver : public yla::SimpleObjectBase<yla::NoServiceStrategy, vesk::IVeskConfigReceiver> {
 public:
  FakeReceiver(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
  // Copies the config it is given into last, so a test can look at what was prepared, and returns
  // prepareResult so that a case can make this receiver refuse.
  yla::result_t PrepareConfig(const vesk::VeskConfig* config) override {
    m_log->push_back(m_name + ".prepare");
    last = *config;
    return prepareResult;
  }
  yla::result_t CommitConfig(const vesk::VeskConfig*) override {
    m_log->push_back(m_name + ".commit");
    return yla::sOk;
  }
  yla::result_t RollbackConfig() override {
    m_log->push_back(m_name + ".rollback");
    return yla::sOk;
  }
  yla::result_t prepareResult = yla::sOk;
  vesk::VeskConfig last;

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
};

// Wraps a new fake in objptr_t, so the test holds it for the whole case while the locator is given
// its raw pointer.
template <class T>
yla::objptr_t<T> Make(T* p) {
  return yla::objptr_t<T>(p);
}

TEST(VeskSetupTest, PcidTextKeepsStoredByteOrder) {
  const uint8_t pcid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Each byte is printed as two upper-case hex digits in array order, grouped as 4-2-2-2-6 bytes,
  // and no group has its bytes swapped.
  EXPECT_EQ(PcidText(pcid).view(), u"00010203-0405-0607-0809-0A0B0C0D0E0F");
}

TEST(VeskSetupTest, ConfigNamesComeFromHostVariablesLowerCasedOrDefaults) {
  larkspan::testing::ProcessorTestLocator locator;
  auto env = Make(new FakeEnvironment);
  // The client config name is given in upper case here, and the expected list shows it
  // lower-cased. The keys file has no variable, so it takes its default.
  env->variables = {{u"VeskClntPackedConfigName", u"kc_lpx.xms"},
                    {u"VeskClntConfigName", u"KC_LPX.XML"},
                    {u"VeskHlpPackedFileName", u"kh_lpx.xms"},
                    {u"VeskHlpFileName", u"kh_lpx.xml"}};
  locator.Provide(yla::IEnvironment::IID, static_cast<yla::IEnvironment*>(env.get()));

  const vesk::VeskConfig config = BuildVeskConfig(&locator);
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].name.view(), u"VESK");
  // The expected keys, in order: packed client config, client config, keys file, packed helper,
  // helper. Every value stays empty.
  const std::u16string_view expected[] = {u"kc_lpx.xms", u"kc_lpx.xml", u"veskcliwin32keys.dat", u"kh_lpx.xms",
                                          u"kh_lpx.xml"};
  ASSERT_EQ(config[0].items.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(config[0].items[i].key.view(), expected[i]) << i;
    EXPECT_TRUE(config[0].items[i].value.empty());
  }

  // Without an environment every name is its default.
  larkspan::testing::ProcessorTestLocator bare;
  yla::wstring_t helper;
  // Null is passed for every name the test does not want, and only the helper name is filled. The
  // bare locator provides no environment, so that name falls back to its default.
  VeskFileNameDefaults(&bare, nullptr, nullptr, nullptr, nullptr, &helper);
  EXPECT_EQ(helper.view(), u"vesk_helper.xml");
}

struct UpdateCase {
  const char* name;
  yla::result_t prepareA;
  yla::result_t prepareB;
  std::vector<std::string> calls;
  yla::result_t result;
};

TEST(VeskSetupTest, UpdateConfigPreparesBThenACommitsOrRollsBack) {
  const yla::result_t refused = yla::eFail;
  // Each case lists the calls expected in the shared log. B is always prepared first. When A
  // refuses, A is rolled back and then B. When B refuses, the run stops before A is touched.
  const UpdateCase cases[] = {
      {"both accept", yla::sOk, yla::sOk, {"B.prepare", "A.prepare", "B.commit", "A.commit"}, yla::sOk},
      {"A refuses", refused, yla::sOk, {"B.prepare", "A.prepare", "A.rollback", "B.rollback"}, yla::eFail},
      {"B refuses", yla::sOk, refused, {"B.prepare", "B.rollback"}, yla::eFail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    larkspan::testing::ProcessorTestLocator locator;
    std::vector<std::string> log;
    auto a = Make(new FakeReceiver("A", &log));
    auto b = Make(new FakeReceiver("B", &log));
    a->prepareResult = c.prepareA;
    b->prepareResult = c.prepareB;
    locator.Provide(vesk::kVeskConfigReceiverAId, static_cast<vesk::IVeskConfigReceiver*>(a.get()));
    locator.Provide(vesk::kVeskConfigReceiverBId, static_cast<vesk::IVeskConfigReceiver*>(b.get()));
    EXPECT_EQ(UpdateVESKConfig(&locator), c.result);
    EXPECT_EQ(log, c.calls);
  }
}

TEST(VeskSetupTest, MissingReceiverReturnsTheLookupFailureAfterATrace) {
  larkspan::testing::ProcessorTestLocator locator;
  // The locator reports eNotFound for receiver A. The result passed back is that lookup's own
  // code, and a line at level 300 must be traced before it returns.
  locator.Fail(vesk::kVeskConfigReceiverAId, yla::eNotFound);
  EXPECT_EQ(UpdateVESKConfig(&locator), yla::eNotFound);
  bool traced = false;
  for (const auto& line : locator.Lines()) traced |= line.level == 300;
  EXPECT_TRUE(traced);
}

}  // namespace
