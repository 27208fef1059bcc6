// The JSON document: reading, writing and the child operations of its values.
#include <gtest/gtest.h>

#include <string>

#include "../json_document.h"
#include "yla/system/storage/memory_io.h"
#include "testing/fake_services.h"

namespace yla {
namespace json {
namespace {

// The sample document shared by the writer and reader tests. It holds a number, an array of a
// literal and a string, and a nested object with null, and its compact rewrite is expected to
// equal it byte for byte.
constexpr char kExample[] = R"({"a":1,"b":[true,"x"],"c":{"d":null}})";

// Owns a parsed tree. The destructor frees it through ClearSlot, so a test that stops at a failed
// ASSERT still releases what was read.
struct Document {
  JsonSlot root = nullptr;
  ~Document() { ClearSlot(&root); }
};

// Reads from a range over the std::string's own buffer, so text must outlive the call. A null
// allocator is passed through unchanged, and the depth starts at 0.
result_t ParseText(const std::string& text, Document& doc, IAllocator* allocator = nullptr) {
  JsonMemoryReader reader(TextRange{text.data(), text.data() + text.size()});
  return ParseJsonValue(&reader, &doc.root, allocator, 0);
}

// The same parse through the stream reader over a read-only memory IO, so stream-only results can
// be set against the memory reader's.
result_t ParseStream(const std::string& text, Document& doc) {
  string_t buffer(text.data(), static_cast<uint32_t>(text.size()));
  ReadOnlyMemoryIO* io = ReadOnlyMemoryIO::Create(buffer);
  result_t r;
  {
    // The reader sits in its own scope so that it is destroyed before io->Release drops the IO it
    // reads from.
    JsonStreamReader reader(io);
    r = ParseJsonValue(&reader, &doc.root, nullptr, 0);
  }
  io->Release();
  return r;
}

// When result is given, the caller judges the outcome itself. Otherwise any failure becomes an
// expectation failure here. Passing -1 for both indents gives compact text.
std::string Write(JsonSlot slot, int32_t valueIndent, int32_t itemIndent, bool arrow = false,
                  result_t* result = nullptr) {
  string_t text;
  JsonStringSink sink(text);
  const JsonFormat format{valueIndent, itemIndent, arrow};
  result_t r = WriteJsonSlot(slot, &sink, false, 0, &format);
  if (result)
    *result = r;
  else
    EXPECT_EQ(sOk, r);
  return std::string(text.data(), text.size());
}

std::string Compact(JsonSlot slot) { return Write(slot, -1, -1); }

// Members sit itemIndent (2) in. A container that is not the first member opens on a new line at
// key indent plus valueIndent (2+4=6), and its items go itemIndent further (8).
TEST(JsonWriter, WorkedExampleWithStorageDefaults) {
  Document doc;
  ASSERT_EQ(sOk, ParseText(kExample, doc));
  EXPECT_EQ(
      "{\n"
      "  \"a\": 1,\n"
      "  \"b\": \n"
      "      [\n"
      "        true,\n"
      "        \"x\"\n"
      "      ],\n"
      "  \"c\": \n"
      "      {\n"
      "        \"d\": null\n"
      "      }\n"
      "}",
      Write(doc.root, 4, 2));
}

// The compact form reproduces kExample exactly, and the arrow flag turns each ':' into '=>'. With
// 4,4 the members sit at 4, a nested bracket at 4+4=8 and its items at 8+4=12.
TEST(JsonWriter, CompactArrowAndWideLayouts) {
  Document doc;
  ASSERT_EQ(sOk, ParseText(kExample, doc));
  EXPECT_EQ(kExample, Write(doc.root, -1, -1));
  EXPECT_EQ(R"({"a"=>1,"b"=>[true,"x"],"c"=>{"d"=>null}})", Write(doc.root, -1, -1, true));
  EXPECT_EQ(
      "{\n"
      "    \"a\": 1,\n"
      "    \"b\": \n"
      "        [\n"
      "            true,\n"
      "            \"x\"\n"
      "        ],\n"
      "    \"c\": \n"
      "        {\n"
      "            \"d\": null\n"
      "        }\n"
      "}",
      Write(doc.root, 4, 4));
}

// Unlike "b" in kExample, here the container is the first member and opens on the key line. Its
// items still indent from column 6 (to 8), and it closes at 6.
TEST(JsonWriter, FirstMemberContainerOpensOnKeyLine) {
  Document doc;
  ASSERT_EQ(sOk, ParseText(R"({"b":[true,"x"]})", doc));
  EXPECT_EQ(
      "{\n"
      "  \"b\": [\n"
      "        true,\n"
      "        \"x\"\n"
      "      ]\n"
      "}",
      Write(doc.root, 4, 2));
}

// Each row is one layout rule. An indented empty container gets a blank line inside it. itemIndent
// with valueIndent -1 pads with spaces instead of newlines. Indent 0 puts the items on one line
// joined by ", ". A scalar root ignores both indents.
TEST(JsonWriter, EmptyContainersAndFlatItems) {
  struct Case {
    const char* input;
    int32_t valueIndent;
    int32_t itemIndent;
    const char* expected;
  } cases[] = {
      {"{}", 4, 2, "{\n\n}"},
      {"{}", -1, -1, "{}"},
      {"{}", -1, 2, "{  }"},
      {"[]", 4, 2, "[\n\n]"},
      {"[1,2,3]", 0, 0, "[\n1, 2, 3\n]"},
      {"[1,2]", -1, 0, "[ 1, 2 ]"},
      {"null", 4, 2, "null"},
  };
  for (const Case& c : cases) {
    Document doc;
    ASSERT_EQ(sOk, ParseText(c.input, doc)) << c.input;
    EXPECT_EQ(c.expected, Write(doc.root, c.valueIndent, c.itemIndent)) << c.input;
  }
}

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  Document doc;
  JsonObject* object = JsonObject::Make(nullptr);
  doc.root = object;
  JsonSlot* slot = nullptr;
  ASSERT_EQ(sOk, object->AddChild(TextRange::Of("k/\""), &slot));
  JsonScalar* scalar = JsonScalar::Make(nullptr);
  *slot = scalar;
  scalar->text.assign("q\"s/t\tc\x01\x1f\x7f\xc3\xa9\\\b\f\n\r");
  EXPECT_EQ("{\"k\\/\\\"\":\"q\\\"s\\/t\\tc\\u0001\\u001F\x7f\xc3\xa9\\\\\\b\\f\\n\\r\"}", Compact(doc.root));

  scalar->text.assign("plain");
  EXPECT_EQ("{\"k\\/\\\"\":\"plain\"}", Compact(doc.root));
}

// A bare scalar with empty text still has its key and ':' written, and then the whole write
// reports eInvalidState.
TEST(JsonWriter, EmptyBareTokenFailsTheWrite) {
  Document doc;
  ASSERT_EQ(sOk, ParseText(R"({"a":1,"b":2})", doc));
  JsonSlot* slot = nullptr;
  ASSERT_EQ(sOk, doc.root->FindChild(TextRange::Of("a"), &slot));
  (*slot)->AsScalar()->text.clear();
  result_t r = sOk;
  EXPECT_EQ("{\"a\":}", Write(doc.root, -1, -1, false, &r));
  EXPECT_EQ(eInvalidState, r);
}

// Accepts `limit` characters, then refuses everything.
class ShortSink : public JsonTextSink {
 public:
  // m_left counts the characters still accepted. Once it reaches 0, every put writes nothing and
  // returns 0.
  explicit ShortSink(uint32_t limit) : m_left(limit) {}
  uint32_t PutChar(char c) override { return WriteText(&c, 1); }
  // Wide output is refused outright, so only the narrow calls can succeed.
  uint32_t PutWideChar(char16_t) override { return 0; }
  // Stops at the first refused character and returns how many got through, which can be fewer than
  // count.
  uint32_t PutChars(uint32_t count, char c) override {
    uint32_t n = 0;
    while (n < count && PutChar(c)) ++n;
    return n;
  }
  uint32_t PutWideChars(uint32_t, char16_t) override { return 0; }
  // Clamps a write to the remaining room. With 3 left and length 5, it appends 3, returns 3 and
  // leaves 0.
  uint32_t WriteText(const char* text, uint32_t length) override {
    const uint32_t n = length < m_left ? length : m_left;
    out.append(text, n);
    m_left -= n;
    return n;
  }
  uint32_t WriteWideText(const char16_t*, uint32_t) override { return 0; }
  std::string out;

 private:
  uint32_t m_left;
};

// For each limit from 0 to one short of kExample's length (sizeof counts the terminator), the
// write must fail with eOutOfMemory. Exactly that length succeeds and reproduces kExample.
TEST(JsonWriter, ShortSinkGivesOutOfMemory) {
  Document doc;
  ASSERT_EQ(sOk, ParseText(kExample, doc));
  for (uint32_t limit = 0; limit < sizeof(kExample) - 1; ++limit) {
    ShortSink sink(limit);
    const JsonFormat format{-1, -1, false};
    EXPECT_EQ(eOutOfMemory, doc.root->WriteJson(&sink, false, 0, &format)) << limit;
    EXPECT_FALSE(sink.ok);
  }
  ShortSink enough(sizeof(kExample) - 1);
  const JsonFormat format{-1, -1, false};
  EXPECT_EQ(sOk, doc.root->WriteJson(&enough, false, 0, &format));
  EXPECT_EQ(kExample, enough.out);
}

TEST(JsonReader, ResultsAndRoundTrips) {
  struct Case {
    const char* input;
    result_t result;
    const char* compact;  // the document rewritten, for successful reads
  } cases[] = {
      {"[]", sOk, "[]"},
      {"{}", sOk, "{}"},
      {" \r\n\t{ \"a\" :\t1 }\n ", sOk, "{\"a\":1}"},
      {"[1,2,]", sOk, "[1,2]"},
      {"{\"a\":1,}", sOk, "{\"a\":1}"},
      {"{\"a\":01,\"b\":abc,\"c\":tru,\"d\":Null,\"e\":null,\"f\":+1}", sOk,
       "{\"a\":01,\"b\":abc,\"c\":tru,\"d\":Null,\"e\":null,\"f\":+1}"},
      {"[a\\\"b]", sOk, "[a\\\"b]"},
      {"[,1]", eMediaError, nullptr},
      {"[1 2]", eMediaError, nullptr},
      {"[1}", eMediaError, nullptr},
      {"{\"a\":1 \"b\":2}", eMediaError, nullptr},
      {"{1:2}", eMediaError, nullptr},
      {"{\"a\" 1}", eNotFound, nullptr},
      {"{\"a\"=1}", eNotFound, nullptr},
      {"{\"a\"", eNotFound, nullptr},
      {"", eInvalidState, nullptr},
      {"   ", eInvalidState, nullptr},
      {"[", eInvalidState, nullptr},
      {"{\"a\":", eInvalidState, nullptr},
      {",", eMediaError, nullptr},
      {":", eMediaError, nullptr},
      {"=", eMediaError, nullptr},
      {">", eMediaError, nullptr},
      {"]", eMediaError, nullptr},
      {"}", eMediaError, nullptr},
      {"\"abc", eMediaError, nullptr},
      {"\"a\\xb\"", eMediaError, nullptr},
      {"\"\\u12\"", eUnexpected, nullptr},
      {"\"\\u12G4\"", eUnexpected, nullptr},
  };
  for (const Case& c : cases) {
    Document doc;
    EXPECT_EQ(c.result, ParseText(c.input, doc)) << c.input;
    // Only successful rows carry a compact form to compare.
    if (c.compact) {
      EXPECT_EQ(c.compact, Compact(doc.root)) << c.input;
    }
  }
}

// Array children are addressed by decimal index names. Bare tokens keep isString false and their
// exact text, the literal null leaves an empty slot, and a quoted "01" is a string.
TEST(JsonReader, BareTokensKeepTheirText) {
  Document doc;
  ASSERT_EQ(sOk, ParseText("[01, abc, tru, Null, null, \"01\"]", doc));
  JsonArray* array = doc.root->AsArray();
  ASSERT_NE(nullptr, array);
  ASSERT_EQ(6u, array->count());
  const char* texts[] = {"01", "abc", "tru", "Null"};
  for (uint32_t i = 0; i < 4; ++i) {
    JsonSlot* slot = nullptr;
    const std::string key = std::to_string(i);
    ASSERT_EQ(sOk, array->FindChild(TextRange{key.data(), key.data() + key.size()}, &slot));
    JsonScalar* scalar = (*slot)->AsScalar();
    ASSERT_NE(nullptr, scalar);
    EXPECT_FALSE(scalar->isString);
    EXPECT_EQ(texts[i], std::string(scalar->text.data(), scalar->text.size()));
  }
  JsonSlot* slot = nullptr;
  ASSERT_EQ(sOk, array->FindChild(TextRange::Of("4"), &slot));
  EXPECT_EQ(nullptr, *slot);
  ASSERT_EQ(sOk, array->FindChild(TextRange::Of("5"), &slot));
  EXPECT_TRUE((*slot)->AsScalar()->isString);
}

TEST(JsonReader, StringEscapesDecode) {
  struct Case {
    const char* input;
    std::string decoded;
  } cases[] = {
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\u00E9\u0041\u07FF\u0800")", "\xC3\xA9" "A\xDF\xBF\xE0\xA0\x80"},
      {R"("\ud83d\ude00")", "\xED\xA0\xBD\xED\xB8\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"\"raw\x01\xff\"", "raw\x01\xff"},
  };
  for (const Case& c : cases) {
    Document doc;
    ASSERT_EQ(sOk, ParseText(c.input, doc)) << c.input;
    JsonScalar* scalar = doc.root->AsScalar();
    ASSERT_NE(nullptr, scalar);
    EXPECT_TRUE(scalar->isString);
    EXPECT_EQ(c.decoded, std::string(scalar->text.data(), scalar->text.size())) << c.input;
  }
}

TEST(JsonReader, NestingLimitIs1500Levels) {
  // At 1500 levels the nesting parses. One more level gives eMediaError, yet the root still holds
  // the part already read.
  for (int levels : {1500, 1501}) {
    const std::string text = std::string(levels, '[') + std::string(levels, ']');
    Document doc;
    EXPECT_EQ(levels == 1500 ? sOk : eMediaError, ParseText(text, doc)) << levels;
    EXPECT_NE(nullptr, doc.root);
  }
}

// Cut off after a key, the stream reader gives eUnexpected where the memory reader gives
// eNotFound. It stops after the first complete value and ignores the text that follows.
TEST(JsonReader, StreamSpecificResults) {
  {
    Document doc;
    EXPECT_EQ(eUnexpected, ParseStream("{\"a\"", doc));
  }
  {
    Document doc;
    EXPECT_EQ(eNotFound, ParseStream("{\"a\" 1}", doc));
  }
  {
    Document doc;
    EXPECT_EQ(eInvalidState, ParseStream("", doc));
  }
  {
    Document doc;
    ASSERT_EQ(sOk, ParseStream("{} trailing [", doc));
    EXPECT_EQ("{}", Compact(doc.root));
  }
}

TEST(JsonReader, StreamReadsAcrossBufferRefills) {
  // An escaped quote split at the 512-byte boundary must not end the string,
  // and tokens and whitespace run on across refills.
  for (size_t pad = 505; pad <= 515; ++pad) {
    // The backslash lands at offset 2+pad, after the opening `["`. Pad 509 puts it last in the
    // first 512-byte buffer with the quote first in the next, and pad 510 puts both in the second
    // buffer.
    const std::string body = std::string(pad, 'x') + "\\\"tail";
    // 600 digits are more than one buffer holds, so a single bare token must also span a refill.
    const std::string text = "[\"" + body + "\",   " + std::string(600, '7') + "]";
    Document doc;
    ASSERT_EQ(sOk, ParseStream(text, doc)) << pad;
    JsonSlot* slot = nullptr;
    ASSERT_EQ(sOk, doc.root->FindChild(TextRange::Of("0"), &slot));
    const JsonScalar* s = (*slot)->AsScalar();
    EXPECT_EQ(std::string(pad, 'x') + "\"tail", std::string(s->text.data(), s->text.size()));
    ASSERT_EQ(sOk, doc.root->FindChild(TextRange::Of("1"), &slot));
    EXPECT_EQ(600u, (*slot)->AsScalar()->text.size());
  }
}

TEST(JsonReader, FailureKeepsWhatWasRead) {
  Document doc;
  // The stray '}' inside the array fails the read. Member "a" and item 2, read before it, are
  // still in the tree.
  EXPECT_EQ(eMediaError, ParseText("{\"a\":1,\"b\":[2,}", doc));
  ASSERT_NE(nullptr, doc.root);
  // The item whose value failed stays, as null.
  EXPECT_EQ("{\"a\":1,\"b\":[2,null]}", Compact(doc.root));
}

// Both "k" members are kept. FindChild and RemoveChild act on the first, so after one removal the
// object member is the one found. A miss returns eNotFound and clears slot.
TEST(JsonValues, ObjectKeepsDuplicateKeysAndFindsTheFirst) {
  Document doc;
  ASSERT_EQ(sOk, ParseText(R"({"k":1,"k":{}})", doc));
  JsonSlot* slot = nullptr;
  ASSERT_EQ(sOk, doc.root->FindChild(TextRange::Of("k"), &slot));
  ASSERT_NE(nullptr, (*slot)->AsScalar());
  uint32_t count = 0;
  ASSERT_EQ(sOk, doc.root->CountChildren(&count, true));
  EXPECT_EQ(1u, count);
  ASSERT_EQ(sOk, doc.root->RemoveChild(TextRange::Of("k")));
  ASSERT_EQ(sOk, doc.root->FindChild(TextRange::Of("k"), &slot));
  EXPECT_NE(nullptr, (*slot)->AsObject());
  EXPECT_EQ(eNotFound, doc.root->RemoveChild(TextRange::Of("x")));
  EXPECT_EQ(eNotFound, doc.root->FindChild(TextRange::Of("x"), &slot));
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(eInvalidArgument, doc.root->AddChild(TextRange::Of("k"), nullptr));
}

// GetChildAt returns names as four-digit zero-padded indexes and needs a name buffer. With false,
// index 1 reaches the scalar 2, named 0001, and index 2 is eNotFound.
TEST(JsonValues, ArrayPositionsAndRanks) {
  Document doc;
  ASSERT_EQ(sOk, ParseText(R"([1,{},2])", doc));
  JsonValue* array = doc.root;
  string_t nameBuffer;
  TextRange name{nullptr, nullptr};
  JsonSlot* slot = nullptr;
  ASSERT_EQ(sOk, array->GetChildAt(1, false, &nameBuffer, &name, &slot));
  EXPECT_EQ("0001", std::string(name.begin, name.end));
  EXPECT_EQ("2", std::string((*slot)->AsScalar()->text.data()));
  nameBuffer.clear();
  ASSERT_EQ(sOk, array->GetChildAt(0, true, &nameBuffer, &name, &slot));
  EXPECT_EQ("0000", std::string(name.begin, name.end));
  EXPECT_EQ(eNotFound, array->GetChildAt(2, false, &nameBuffer, &name, &slot));
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(eInvalidArgument, array->GetChildAt(0, false, nullptr, &name, &slot));

  // AddChild takes only the next index. With three items, "0003" is accepted but "2", "x" and ""
  // are refused. Removing "" takes index 0, and an index past the end gives sFalse rather than an
  // error.
  EXPECT_EQ(eInvalidArgument, array->AddChild(TextRange::Of("2"), &slot));
  EXPECT_EQ(eInvalidArgument, array->AddChild(TextRange::Of("x"), &slot));
  EXPECT_EQ(eInvalidArgument, array->AddChild(TextRange::Of(""), &slot));
  ASSERT_EQ(sOk, array->AddChild(TextRange::Of("0003"), &slot));
  EXPECT_EQ(nullptr, *slot);

  EXPECT_EQ(sFalse, array->RemoveChild(TextRange::Of("4")));
  EXPECT_EQ(eInvalidArgument, array->RemoveChild(TextRange::Of("-1")));
  ASSERT_EQ(sOk, array->RemoveChild(TextRange::Of("")));
  EXPECT_EQ("[{},2,null]", Compact(doc.root));
  ASSERT_EQ(sOk, array->AddChild(TextRange::Of("3"), &slot));
  EXPECT_EQ("[{},2,null,null]", Compact(doc.root));

  EXPECT_EQ(sFalse, array->FindChild(TextRange::Of("9"), &slot));
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(eInvalidArgument, array->FindChild(TextRange::Of("a"), &slot));
  ASSERT_EQ(sOk, array->FindChild(TextRange::Of(""), &slot));
  EXPECT_NE(nullptr, (*slot)->AsObject());
}

// After removing index 0 one item is left, so the next index is 1 and "2" is refused. The added
// slot is the same one that FindChild("1") returns.
TEST(JsonValues, RemoveFromArrayThenAppendAtNextIndex) {
  Document doc;
  ASSERT_EQ(sOk, ParseText("[1,2]", doc));
  ASSERT_EQ(sOk, doc.root->RemoveChild(TextRange::Of("0")));
  JsonSlot* slot = nullptr;
  EXPECT_EQ(eInvalidArgument, doc.root->AddChild(TextRange::Of("2"), &slot));
  ASSERT_EQ(sOk, doc.root->AddChild(TextRange::Of("1"), &slot));
  JsonSlot* found = nullptr;
  ASSERT_EQ(sOk, doc.root->FindChild(TextRange::Of("1"), &found));
  EXPECT_EQ(slot, found);
}

TEST(JsonValues, ScalarRefusesChildOperations) {
  Document doc;
  ASSERT_EQ(sOk, ParseText("\"s\"", doc));
  JsonValue* scalar = doc.root;
  // The slot is seeded with a non-null address so the test can see each refusal reset it to null.
  JsonSlot* slot = reinterpret_cast<JsonSlot*>(&doc);
  EXPECT_EQ(eNotSupported, scalar->AddChild(TextRange::Of("a"), &slot));
  EXPECT_EQ(eNotSupported, scalar->RemoveChild(TextRange::Of("a")));
  EXPECT_EQ(eNotSupported, scalar->FindChild(TextRange::Of("a"), &slot));
  EXPECT_EQ(nullptr, slot);
  // Seeded with 7 so the test can see a refused count still writes 0.
  uint32_t count = 7;
  EXPECT_EQ(eNotSupported, scalar->CountChildren(&count, true));
  EXPECT_EQ(0u, count);
  string_t buffer;
  TextRange name{"x", "x"};
  slot = reinterpret_cast<JsonSlot*>(&doc);
  EXPECT_EQ(eNotSupported, scalar->GetChildAt(0, true, &buffer, &name, &slot));
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(nullptr, name.begin);
  // A missing name output is reported as eInvalidArgument rather than eNotSupported.
  EXPECT_EQ(eInvalidArgument, scalar->GetChildAt(0, true, &buffer, nullptr, &slot));
}

// The long string goes beyond the inline buffer and so needs an allocation of its own. Once the
// tree is freed, frees must match allocs and the reference count must be back to 1.
TEST(JsonValues, EverythingAllocatesThroughTheGivenAllocator) {
  testing::CountingAllocator allocator;
  {
    Document doc;
    ASSERT_EQ(sOk, ParseText(R"({"a":[1,"two",{"b":null}],"c":"a long string beyond the inline buffer"})", doc,
                             &allocator));
    EXPECT_GT(allocator.allocs.load(), 8);
    EXPECT_GT(allocator.refs.load(), 1u);
  }
  EXPECT_EQ(allocator.allocs.load(), allocator.frees.load());
  EXPECT_EQ(1u, allocator.refs.load());
}

}  // namespace
}  // namespace json
}  // namespace yla
