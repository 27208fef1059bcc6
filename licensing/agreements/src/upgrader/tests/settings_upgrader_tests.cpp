// Copying the "AgreementsManager" entry between settings stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_services.h"
#include "upgrader/settings_upgrader.h"
#include "yla/rtl/object/objptr.h"

namespace licensing {
namespace agreements {
namespace {

using app_core::facade::upgrade::ISettingsStore;
using app_core::facade::upgrade::ISettingsUpgrader;
using yla::objptr_t;
using yla::sOk;

// Counts live values it hands out, so the test sees when one is destroyed.
struct Value {
  // Live instance count across all Values; TearDown expects it back at zero.
  static int alive;
  int payload = 0;
  Value() { ++alive; }
  Value(const Value& o) : payload(o.payload) { ++alive; }
  Value& operator=(const Value&) = default;
  ~Value() { --alive; }
};
int Value::alive = 0;
// With these type operations an anyptr_t that carries an allocator can hold its own copy of a
// Value; the descriptor lists no fields.
const yla::SerObjDescriptorImpl<Value> kValueOps;
const yla::SerFieldDescriptor kValueFields[] = {yla::SerFieldEnd()};
const yla::SerObjDescriptor kValueDescriptor{0x1234, "Value", sizeof(Value), kValueFields, &kValueOps};

class FakeStore final : public ISettingsStore {
 public:
  explicit FakeStore(yla::testing::CountingAllocator* allocator) : m_allocator(allocator) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  yla::result_t QueryInterface(yla::iid_t, void** out) override {
    *out = nullptr;
    return yla::eNoInterface;
  }
  yla::result_t GetNames(yla::vector_t<yla::wstring_t>&) override { return yla::eNotImplemented; }
  yla::result_t HasSettings(const yla::wstring_t&) override { return yla::eNotImplemented; }
  yla::result_t RemoveSettings(const yla::wstring_t&) override { return yla::eNotImplemented; }
  // A negative getResult returns before anything is put into value. Otherwise a stack Value with
  // payload 42 is copied into allocator-backed storage, so value stays valid after source is
  // destroyed, and getResult is returned even when it is positive.
  yla::result_t GetSettings(const yla::wstring_t& name, yla::anyptr_t& value) override {
    gets.emplace_back(name.data(), name.size());
    if (getResult < 0) return getResult;
    Value source;
    source.payload = 42;
    value = yla::anyptr_t(yla::anyptr_t(&source, &kValueDescriptor), m_allocator);
    return getResult;
  }
  yla::result_t SetSettings(const yla::wstring_t& name, const yla::anyptr_t& value) override {
    sets.emplace_back(name.data(), name.size());
    // Reads the payload through the pointer without taking ownership; a null object records
    // nothing.
    if (value.object) setPayloads.push_back(static_cast<const Value*>(value.object)->payload);
    return setResult;
  }
  std::vector<std::u16string> gets, sets;
  std::vector<int> setPayloads;
  yla::result_t getResult = sOk;
  yla::result_t setResult = sOk;

 private:
  yla::testing::CountingAllocator* m_allocator;
};

class UpgraderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(yla::CreateObject<SettingsUpgrader>(&services.locator, ISettingsUpgrader::IID, upgrader.receive_void()),
              sOk);
  }
  void TearDown() override {
    upgrader.reset();
    EXPECT_EQ(Value::alive, 0);
    // Every allocation made for copied values must be freed, whichever path the upgrade took.
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }
  yla::testing::TestServices services;
  objptr_t<ISettingsUpgrader> upgrader;
  FakeStore oldStore{&services.allocator};
  FakeStore newStore{&services.allocator};
};

TEST_F(UpgraderTest, CopiesTheEntryAndDestroysTheValueBeforeReturning) {
  newStore.setResult = yla::sFalse;  // not negative: success
  EXPECT_EQ(upgrader->Upgrade(1, 2, &oldStore, &newStore), sOk);
  EXPECT_EQ(oldStore.gets, std::vector<std::u16string>{u"AgreementsManager"});
  EXPECT_EQ(newStore.sets, std::vector<std::u16string>{u"AgreementsManager"});
  EXPECT_EQ(newStore.setPayloads, std::vector<int>{42});
  EXPECT_EQ(Value::alive, 0);
  auto lines = services.tracer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 700);
  // The line must start with the module prefix and the source-file tag and end with the operation
  // name; the line number in between is not checked.
  EXPECT_EQ(lines[0].text.rfind("agr_mgr\t[settings_upgrader.cpp:", 0), 0u) << lines[0].text;
  EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - 9), "] Upgrade");
}

TEST_F(UpgraderTest, StoreFailuresEndTheUpgradeWithTheirResult) {
  // sets is the number of SetSettings calls the target must see: zero when the get fails, one when
  // only the set fails.
  struct Case {
    yla::result_t get, set;
    size_t sets;
    const char* trace;
  } cases[] = {
      {yla::eNotFound, sOk, 0, "Failed to get settings for AgreementsManager (0x8000004c)"},
      {sOk, yla::eAccessDenied, 1, "Failed to set settings for AgreementsManager (0x80000045)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // Fresh stores for each case, so gets and sets start empty; the tracer and upgrader are
    // shared, hence the line count taken before the run.
    FakeStore from(&services.allocator), to(&services.allocator);
    from.getResult = c.get;
    to.setResult = c.set;
    const size_t before = services.tracer.Lines().size();
    EXPECT_EQ(upgrader->Upgrade(0, 0, &from, &to), yla::Failed(c.get) ? c.get : c.set);
    EXPECT_EQ(to.sets.size(), c.sets);
    EXPECT_EQ(Value::alive, 0);
    auto lines = services.tracer.Lines();
    // Each run adds two lines: the Upgrade info line and the level-300 failure line.
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines.back().level, 300);
    EXPECT_NE(lines.back().text.find(c.trace), std::string::npos) << lines.back().text;
  }
}

TEST_F(UpgraderTest, AnswersOnlyItsInterface) {
  void* out = reinterpret_cast<void*>(1);
  // An unknown iid must fail and clear out, which starts as a non-null sentinel.
  EXPECT_EQ(upgrader->QueryInterface(0x6fb48615, &out), yla::eNoInterface);
  EXPECT_EQ(out, nullptr);
  objptr_t<yla::IObject> any;
  // iid 0 is answered with the object's identity.
  EXPECT_EQ(upgrader->QueryInterface(0, any.receive_void()), sOk);
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
