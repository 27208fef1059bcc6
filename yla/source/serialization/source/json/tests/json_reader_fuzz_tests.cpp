// Random and truncated input through both readers: no crash, no leak, no
// sanitizer report; the two readers agree, and a value read prints as text
// that reads back to the same value.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../json_document.h"
#include "yla/system/storage/memory_io.h"

namespace yla {
namespace json {
namespace {

// The value printed again, as the storage writes it.
std::string Printed(JsonSlot root) {
  string_t out;
  JsonStringSink sink(out);
  const JsonFormat format{4, 2, false};
  WriteJsonSlot(root, &sink, false, 0, &format);
  return std::string(out.data(), out.size());
}

// Whether the reader of a text in memory takes it; what it read, printed.
bool ReadMemory(const std::string& text, std::string* printed) {
  JsonSlot root = nullptr;
  JsonMemoryReader reader(TextRange{text.data(), text.data() + text.size()});
  const result_t r = ParseJsonValue(&reader, &root, nullptr, 0);
  EXPECT_TRUE(r == sOk || Failed(r)) << r;
  if (r == sOk) *printed = Printed(root);
  ClearSlot(&root);
  return r == sOk;
}

// The same through the reader of a stream.
bool ReadStream(const std::string& text, std::string* printed) {
  string_t buffer(text.data(), static_cast<uint32_t>(text.size()));
  ReadOnlyMemoryIO* io = ReadOnlyMemoryIO::Create(buffer);
  JsonSlot root = nullptr;
  result_t r;
  {
    JsonStreamReader reader(io);
    r = ParseJsonValue(&reader, &root, nullptr, 0);
  }
  EXPECT_TRUE(r == sOk || Failed(r)) << r;
  if (r == sOk) *printed = Printed(root);
  ClearSlot(&root);
  io->Release();
  return r == sOk;
}

// Both readers take the same texts and read the same values from them, and
// what is printed reads back as itself.
void Check(const std::string& text) {
  std::string fromMemory, fromStream;
  const bool memory = ReadMemory(text, &fromMemory);
  const bool stream = ReadStream(text, &fromStream);
  EXPECT_EQ(memory, stream) << text;
  if (!memory || !stream) return;
  EXPECT_EQ(fromMemory, fromStream) << text;
  std::string again;
  ASSERT_TRUE(ReadMemory(fromMemory, &again)) << fromMemory;
  EXPECT_EQ(fromMemory, again) << text;
}

const char* const kSeeds[] = {
    R"({"a":1,"b":[true,"x",{"c":null}],"d":"\u00e9\"\\\/\b\f\n\r\t","e":-1.5e3})",
    R"([[[[{"k":[1,2,3,]}]]]],)",
    R"({"a" : "b\u12", "c": [ , ]})",
};

TEST(JsonReaderFuzz, TruncatedInput) {
  for (const char* seed : kSeeds) {
    const std::string text(seed);
    for (size_t n = 0; n <= text.size(); ++n) Check(text.substr(0, n));
  }
}

TEST(JsonReaderFuzz, RandomBytesAndMutations) {
  std::mt19937 rng(20240229);
  const std::string alphabet = "{}[],:\"\\/ \r\n\tu0123456789abcdefABCDEFnulltrue=>-+.eE\x01\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t length = rng() % 96;
    for (size_t i = 0; i < length; ++i) {
      text.push_back(rng() % 4 == 0 ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()]);
    }
    Check(text);
    std::string mutated(kSeeds[round % 3]);
    for (int k = 0; k < 3; ++k) mutated[rng() % mutated.size()] = alphabet[rng() % alphabet.size()];
    Check(mutated);
  }
}

TEST(JsonReaderFuzz, DeepAndLongInput) {
  Check(std::string(5000, '['));
  Check(std::string(1499, '{'));
  Check(std::string(2000, '[') + std::string(2000, ']'));
  Check("\"" + std::string(5000, '\\'));
  Check(std::string(3000, 'x'));
  std::string braces;
  for (int i = 0; i < 1400; ++i) braces += "{\"k\":";
  Check(braces + "1" + std::string(1400, '}'));
}

}  // namespace
}  // namespace json
}  // namespace yla
