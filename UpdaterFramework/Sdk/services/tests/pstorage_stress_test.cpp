// Several users of the one state document at once, as the agreement setters,
// the statistics history and the host's providers use it: each replaces its
// record and writes the file. Nothing may be torn or lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pstorage_fixture.h"
#include "host_modules.h"
#include "host_test_locator.h"
#include "services/environment/ext_environment.h"
#include "services/storage/pstorage_provider.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/xml_storage_factory.h"

using namespace yla;
using namespace larkspan::services;
using updater_helpers::GetPStorageProviderFactory;
using updater_helpers::kTestPStorageProviderClsid;
using yla_helpers::ITestPStorageProvider;

namespace {

using PStorageStressTest = PStorageFixture;

// The stored value as text, whichever form the storage hands back.
std::string Text(const variant_t& v) {
  switch (v.type) {
    case vt::kU32: return std::to_string(v.u32);
    case vt::kString: return std::string(v.str().data(), v.str().size());
    case vt::kWString: return WideToMultibyte(v.wstr()).c_str();
    default: return "type " + std::to_string(v.type);
  }
}

// One writer: replaces its record `name` below the service `key` and writes the file.
struct Writer {
  uint32_t key;
  std::string name;
};

TEST_F(PStorageStressTest, ConcurrentSavesKeepEveryLastRecordAndAParsableFile) {
  constexpr uint32_t kRounds = 150;
  // Own services, and two users of one service (the agreements manager's facts
  // and its statistics history share its element).
  const std::vector<Writer> writers = {
      {0xadf6687e, "LarkspanAgreements"}, {0xfbec4be4, "BLGlobals"}, {0x363cdee0, "AgreementsInfo"},
      {0x363cdee0, "StatisticsHistory"},  {0x39967339, "LpxcLastUpdate"}};
  {
    auto provider = MakeProvider();
    ASSERT_TRUE(provider);
    std::vector<std::thread> threads;
    for (const Writer& w : writers) {
      threads.emplace_back([&provider, w] {
        objptr_t<IPersistentStorage> storage;
        ASSERT_EQ(provider->GetStorage(w.key, storage.receive()), sOk);
        for (uint32_t round = 1; round <= kRounds; ++round) {
          storage->DeleteNode(w.name.c_str());
          objptr_t<IStorage> record;
          ASSERT_EQ(storage->CreateNode(w.name.c_str(), record.receive()), sOk);
          variant_t value;
          VariantSetU32(&value, round);
          ASSERT_EQ(record->SetValue("round", &value, nullptr), sOk);
          objptr_t<IStorage> detail;
          ASSERT_EQ(record->CreateNode("detail", detail.receive()), sOk);
          ASSERT_EQ(detail->SetValue("round", &value, nullptr), sOk);
          record.reset();
          detail.reset();
          ASSERT_EQ(storage->Flush(), sOk);
          // Readers walk the document while others change it.
          uint32_t count = 0;
          ASSERT_EQ(storage->GetNodeCount(&count), sOk);
          for (uint32_t i = 0; i < count; ++i) {
            objptr_t<IStorage> child;
            if (Succeeded(storage->OpenNodeByIndex(i, child.receive())) && child) {
              uint32_t values = 0;
              child->GetValueCount(&values);
            }
          }
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  // The file on disk parses and holds every writer's last record.
  auto reopened = MakeProvider();
  ASSERT_TRUE(reopened);
  for (const Writer& w : writers) {
    objptr_t<IPersistentStorage> storage;
    ASSERT_EQ(reopened->GetStorage(w.key, storage.receive()), sOk);
    objptr_t<IStorage> record;
    ASSERT_EQ(storage->OpenNode(w.name.c_str(), record.receive()), sOk) << w.name;
    variant_t value;
    ASSERT_EQ(record->GetValue("round", &value, nullptr), sOk) << w.name;
    EXPECT_EQ(Text(value), std::to_string(kRounds)) << w.name;
  }
}

}  // namespace
