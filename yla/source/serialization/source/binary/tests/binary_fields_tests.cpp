#include <gtest/gtest.h>

#include <vector>

#include "../binary_serializer.h"
#include "test_structures.h"
#include "testing/fake_services.h"

namespace yla {
namespace {

using namespace yla::testing;
using Bytes = std::vector<uint8_t>;

// A call's argument block: a placeholder first (the result on the request
// side), a nested structure, then a narrow string.
struct Call {
  int32_t result = 0;
  Settings settings;
  string_t name;
};
const SerFieldDescriptor kCallFields[] = {
    YLA_FIELD(Call, result, sertype::kSkipped, 0, nullptr),
    YLA_FIELD(Call, settings, kSettingsId, kNested, nullptr),
    YLA_FIELD(Call, name, 33, 0, nullptr),
    SerFieldEnd(),
};
const SerObjDescriptor kCallDescriptor{0, nullptr, 0, kCallFields, nullptr};

const SerFieldDescriptor kNothingFields[] = {
    YLA_FIELD(Call, result, sertype::kSkipped, 0, nullptr),
    YLA_FIELD(Call, name, sertype::kSkipped, 0, nullptr),
    SerFieldEnd(),
};
const SerObjDescriptor kNothingDescriptor{0, nullptr, 0, kNothingFields, nullptr};

class BinaryFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* made = new BinarySerializer(&services.locator, &meta, 0, false);
    made->AddRef();
    ASSERT_EQ(sOk, made->QueryInterface(IBinaryFieldsSerializer::IID, reinterpret_cast<void**>(&fields)));
    made->Release();
  }
  void TearDown() override {
    fields->Release();
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }

  Bytes Write(const void* object, const SerObjDescriptor* d) {
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 7;
    EXPECT_EQ(sOk, fields->SerializeFields(object, d, &services.allocator, &buffer, &size));
    Bytes out(buffer, buffer + size);
    if (buffer) services.allocator.Free(buffer);
    return out;
  }

  TestServices services;
  TestMetaInfo meta;
  IBinaryFieldsSerializer* fields = nullptr;
};

TEST_F(BinaryFieldsTest, FieldsGoWithoutHeaderAndStructureId) {
  const Settings s{10000000, 60000};
  // The stored stream of the same object is 01 00 00 00, 8B 8B A6 89 0C, then these.
  EXPECT_EQ((Bytes{0x84, 0xE2, 0xAD, 0x00, 0x83, 0xD4, 0x60}), Write(&s, &kSettingsDescriptor));

  Call call;
  call.result = 77;  // a placeholder: never written
  call.settings = {1, 2};
  call.name = "ab";
  // The nested structure keeps its framing word.
  EXPECT_EQ((Bytes{0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x02, 'a', 'b'}), Write(&call, &kCallDescriptor));
}

TEST_F(BinaryFieldsTest, PlaceholdersOnlyTakeNoBytes) {
  Call call;
  uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
  uint32_t size = 9;
  ASSERT_EQ(sOk, fields->SerializeFields(&call, &kNothingDescriptor, &services.allocator, &buffer, &size));
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ(0u, size);
  EXPECT_EQ(sOk, fields->DeserializeFields(nullptr, 0, &call, &kNothingDescriptor));
}

TEST_F(BinaryFieldsTest, ReadsBackSkipsWhatFollowsAndRefusesShortInput) {
  const Bytes whole{0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x02, 'a', 'b'};
  Call back;
  back.result = 5;
  ASSERT_EQ(sOk, fields->DeserializeFields(whole.data(), static_cast<uint32_t>(whole.size()), &back, &kCallDescriptor));
  EXPECT_EQ(5, back.result);
  EXPECT_EQ(1u, back.settings.maximumThreads);
  EXPECT_EQ(2u, back.settings.idleTimeout);
  EXPECT_STREQ("ab", back.name.c_str());

  // Bytes after the last field are a newer peer's fields: skipped.
  Bytes longer = whole;
  longer.insert(longer.end(), {0x55, 0x81, 0x00});
  Call newer;
  ASSERT_EQ(sOk, fields->DeserializeFields(longer.data(), static_cast<uint32_t>(longer.size()), &newer,
                                           &kCallDescriptor));
  EXPECT_EQ(1u, newer.settings.maximumThreads);
  EXPECT_EQ(2u, newer.settings.idleTimeout);
  EXPECT_STREQ("ab", newer.name.c_str());

  // What the stored stream's reader forgives as an older version is a short
  // request or reply here.
  const struct {
    uint32_t keep;
    result_t expected;
  } cases[] = {
      {0, eOutOfSpace},   // nothing at all
      {6, eOutOfSpace},   // the nested structure, not the name
      {2, eInvalidSize},  // inside the framing word
      {8, eFail},         // the name's length is more than what is left
  };
  for (const auto& c : cases) {
    Call partial;
    EXPECT_EQ(c.expected, fields->DeserializeFields(whole.data(), c.keep, &partial, &kCallDescriptor)) << c.keep;
  }
  EXPECT_EQ(eInvalidArgument, fields->DeserializeFields(nullptr, 3, &back, &kCallDescriptor));
}

}  // namespace
}  // namespace yla
