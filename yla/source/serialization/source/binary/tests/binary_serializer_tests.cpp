/*
 * Tests for BinarySerializer. Each test writes a structure from test_structures.h through the
 * fixture's Write helper and then checks one of two things: the bytes against expected sequences,
 * or a read back through Read, looking at the object, result code, bytes consumed or error
 * context. The fixture makes one serializer per test from the fake services' locator and the test
 * meta info, and holds one reference to it. TearDown drops that reference and requires the
 * counting allocator to have freed every block it handed out, so a leak on any success or failure
 * path fails the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "../binary_serializer.h"
#include "test_structures.h"
#include "testing/fake_services.h"

namespace yla {
namespace {

using namespace yla::testing;
using Bytes = std::vector<uint8_t>;

class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The serializer is built with a zero and a false after the locator and meta info; the AddRef
    // right after gives the fixture the one reference that TearDown drops.
    serializer = new BinarySerializer(&services.locator, &meta, 0, false);
    serializer->AddRef();
  }
  void TearDown() override {
    serializer->Release();
    // This runs after Release, so blocks freed while the serializer is destroyed are counted too;
    // any imbalance means some path kept or lost an allocation.
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }

  // Serializes with a null buffer and zero size, so the serializer allocates the block from the
  // test allocator. The bytes are copied into a vector and the block is freed at once, which keeps
  // the balance checked in TearDown. On failure it records a test failure and returns an empty
  // vector.
  Bytes Write(const void* object, const SerObjDescriptor* d, uint32_t flags = 0) {
    anyptr_t holder(const_cast<void*>(object), d);
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    result_t r = serializer->Serialize(&holder, &services.allocator, &buffer, &size, flags);
    EXPECT_EQ(sOk, r);
    if (Failed(r)) return {};
    Bytes out(buffer, buffer + size);
    services.allocator.Free(buffer);
    return out;
  }

  // Reads with IBinarySerializer2 so that flags, strictness and errors apply.
  result_t Read(const Bytes& bytes, anyptr_t* holder, uint32_t flags = 0, ISerializationErrorInfo** error = nullptr,
                uint32_t* consumed = nullptr) {
    // Deserialize takes two flag words; only the first carries caller flags here.
    uint32_t fv[2] = {flags, 0};
    byte_range_t range{const_cast<uint8_t*>(bytes.data()), const_cast<uint8_t*>(bytes.data()) + bytes.size()};
    result_t r = static_cast<IBinarySerializer2*>(serializer)->Deserialize(holder, fv, &range, error);
    // Whatever span the deserializer leaves in range is reported as the count of bytes it took;
    // tests compare this with the input size.
    if (consumed) *consumed = static_cast<uint32_t>(range.end - range.begin);
    return r;
  }

  TestServices services;
  TestMetaInfo meta;
  BinarySerializer* serializer = nullptr;
};

constexpr uint32_t kNoHeader = binflags::kNoHeader;

// The default flags give 16 bytes, a four-byte header and then the body. The absolute-framing,
// no-header form is also 16 bytes: it drops the leading header and instead has a four-byte word
// after the first five bytes.
TEST_F(BinaryTest, SettingsExampleIsByteExact) {
  Settings s{10000000, 60000};
  EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x00, 0x8B, 0x8B, 0xA6, 0x89, 0x0C, 0x84, 0xE2, 0xAD, 0x00, 0x83, 0xD4, 0x60}),
            Write(&s, &kSettingsDescriptor));
  EXPECT_EQ((Bytes{0x8B, 0x8B, 0xA6, 0x89, 0x0C, 0x10, 0x00, 0x00, 0x00, 0x84, 0xE2, 0xAD, 0x00, 0x83, 0xD4, 0x60}),
            Write(&s, &kSettingsDescriptor, binflags::kAbsoluteFraming | kNoHeader));

  // An empty holder makes the deserializer create the object and set the descriptor itself.
  anyptr_t back(nullptr, nullptr);
  ASSERT_EQ(sOk, Read(Write(&s, &kSettingsDescriptor), &back));
  ASSERT_NE(nullptr, back.object);
  EXPECT_EQ(&kSettingsDescriptor, back.descriptor);
  EXPECT_EQ(10000000u, static_cast<Settings*>(back.object)->maximumThreads);
  EXPECT_EQ(60000u, static_cast<Settings*>(back.object)->idleTimeout);
}

// The body bytes are the same in every case; only the prefix depends on flags. kNoHeader alone
// removes the short header, but with kStreamHeader the 12-byte stream header is still written.
TEST_F(BinaryTest, Headers) {
  Settings s{1, 2};
  const Bytes body{0x8B, 0x8B, 0xA6, 0x89, 0x0C, 0x01, 0x02};
  struct Case {
    uint32_t flags;
    Bytes header;
  } cases[] = {
      {0, {0x01, 0x00, 0x00, 0x00}},
      {0x3, {0x01, 0x00, 0x03, 0x00}},
      {binflags::kStreamHeader, {0x73, 0x74, 0x72, 0x6D, 0x02, 0, 0, 0, 0x03, 0, 0, 0}},
      {binflags::kStreamHeader | 0x1, {0x73, 0x74, 0x72, 0x6D, 0x02, 0, 0, 0, 0x02, 0, 0, 0}},
      {binflags::kStreamHeader | 0x3 | kNoHeader, {0x73, 0x74, 0x72, 0x6D, 0x02, 0, 0, 0, 0x00, 0, 0, 0}},
      {kNoHeader, {}},
  };
  for (const Case& c : cases) {
    Bytes expected = c.header;
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(expected, Write(&s, &kSettingsDescriptor, c.flags)) << std::hex << c.flags;
  }
  // A reader with mode bits refuses a short header written with others.
  anyptr_t holder(nullptr, nullptr);
  // Written with mode bit 0x1 and read with 0x2, the read fails with eInvalidSignature before any
  // object is created.
  EXPECT_EQ(eInvalidSignature, Read(Write(&s, &kSettingsDescriptor, 0x1), &holder, 0x2));
  EXPECT_EQ(nullptr, holder.object);
}

// One scalar field at a time: the bytes after the short header and the id.
TEST_F(BinaryTest, ValueEncodings) {
  struct Case {
    const char* what;
    void (*set)(Scalars&);
    uint32_t flags;
    Bytes value;  // the bytes of all fields, in order
  };
  // The 20 bytes of a default Scalars that follow its five-byte id, with every field at its
  // default.
  const Bytes defaults{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  Scalars plain;
  Bytes all = Write(&plain, &kScalarsDescriptor, kNoHeader);
  ASSERT_EQ(5u + defaults.size(), all.size());
  EXPECT_EQ(defaults, Bytes(all.begin() + 5, all.end()));

  // Expected bytes of the changed field replace its default bytes at `at`.
  struct Change {
    const char* what;
    void (*set)(Scalars&);
    uint32_t flags;
    size_t at;
    size_t defaultWidth;
    Bytes bytes;
  } changes[] = {
      {"bool", [](Scalars& s) { s.flag = true; }, 0, 0, 1, {0x01}},
      {"uint16 0x1234", [](Scalars& s) { s.i16 = 0x1234; }, 0, 2, 2, {0x34, 0x12}},
      {"int32 300", [](Scalars& s) { s.i32 = 300; }, 0, 4, 1, {0x82, 0x2C}},
      {"int32 -1", [](Scalars& s) { s.i32 = -1; }, 0, 4, 1, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"uint64 127", [](Scalars& s) { s.u64 = 127; }, 0, 6, 1, {0x7F}},
      {"uint64 128", [](Scalars& s) { s.u64 = 128; }, 0, 6, 1, {0x81, 0x00}},
      {"double 1.0", [](Scalars& s) { s.real = 1.0; }, 0, 7, 1, {0xBF, 0xF8, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"narrow abc", [](Scalars& s) { s.text = "abc"; }, 0, 9, 1, {0x03, 0x61, 0x62, 0x63}},
      {"narrow abc, stream header", [](Scalars& s) { s.text = "abc"; }, binflags::kStreamHeader, 9, 1,
       {0x04, 0x61, 0x62, 0x63, 0x00}},
      {"wide abc", [](Scalars& s) { s.wide = u"abc"; }, 0, 10, 1, {0x03, 0x61, 0x62, 0x63}},
      {"wide abc, stream header", [](Scalars& s) { s.wide = u"abc"; }, binflags::kStreamHeader, 10, 1,
       {0x08, 0x61, 0x62, 0x63, 0x00}},
      {"wide units", [](Scalars& s) { s.wide = u"\u00e9\u20ac"; }, 0, 10, 1, {0x02, 0x81, 0x69, 0xC1, 0x2C}},
      {"byte vector", [](Scalars& s) { s.blob = byte_vector_t{1, 2}; }, 0, 11, 1, {0x02, 0x01, 0x02}},
      {"byte array", [](Scalars& s) { s.raw[3] = 9; }, 0, 12, 5, {0x04, 0x00, 0x00, 0x00, 0x09}},
      {"bool8", [](Scalars& s) { s.bool8 = 1; }, 0, 19, 1, {0x01}},
  };
  for (const Change& c : changes) {
    Scalars s;
    c.set(s);
    Bytes expected = defaults;
    expected.erase(expected.begin() + c.at, expected.begin() + c.at + c.defaultWidth);
    expected.insert(expected.begin() + c.at, c.bytes.begin(), c.bytes.end());
    uint32_t flags = kNoHeader | c.flags;
    Bytes got = Write(&s, &kScalarsDescriptor, flags);
    // A stream header puts 12 more bytes before the five-byte id, so 17 bytes are skipped.
    size_t idBytes = (c.flags & binflags::kStreamHeader) ? 12 + 5 : 5;
    ASSERT_GE(got.size(), idBytes) << c.what;
    EXPECT_EQ(expected, Bytes(got.begin() + idBytes, got.end())) << c.what;

    // Read is given the stream without its 12-byte stream header. The flag is kept, so text fields
    // are decoded the way they were written.
    if (c.flags & binflags::kStreamHeader) got.erase(got.begin(), got.begin() + 12);
    anyptr_t back(nullptr, nullptr);
    ASSERT_EQ(sOk, Read(got, &back, flags)) << c.what;
    // Decoding is checked by writing the read object again and comparing the bytes, not by
    // inspecting each field.
    Bytes again = Write(back.object, &kScalarsDescriptor, flags);
    ASSERT_GE(again.size(), idBytes) << c.what;
    EXPECT_EQ(expected, Bytes(again.begin() + idBytes, again.end())) << c.what;
  }
}

// The text ends with a surrogate pair, so both halves of a pair must survive the stream-header
// text form.
TEST_F(BinaryTest, WideTextUnderStreamHeaderRoundTrips) {
  Scalars s;
  s.wide = u"a\u00e9\u20ac\xd83d\xde00";
  Bytes got = Write(&s, &kScalarsDescriptor, kNoHeader | binflags::kStreamHeader);
  got.erase(got.begin(), got.begin() + 12);
  anyptr_t back(nullptr, nullptr);
  ASSERT_EQ(sOk, Read(got, &back, binflags::kStreamHeader));
  EXPECT_TRUE(static_cast<Scalars*>(back.object)->wide == s.wide);
}

// Each UTF-16 unit travels as its own sequence, so a lone surrogate comes back;
// a sequence that is not a well-formed 1- to 3-byte one reads as '?'.
TEST_F(BinaryTest, WideTextUnderStreamHeaderTakesOnlyWellFormedSequences) {
  const uint32_t flags = kNoHeader | binflags::kStreamHeader;
  // Returns the written stream with its 12-byte stream header removed, ready for Read.
  auto written = [&](const std::u16string& text) {
    Scalars s;
    s.wide = wstring_t(text.c_str());
    Bytes bytes = Write(&s, &kScalarsDescriptor, flags);
    bytes.erase(bytes.begin(), bytes.begin() + 12);
    return bytes;
  };
  // The text is copied out only on success; on failure text keeps its earlier value.
  auto readBack = [&](const Bytes& bytes, std::u16string* text) {
    anyptr_t back(nullptr, nullptr);
    const result_t r = Read(bytes, &back, binflags::kStreamHeader);
    if (Succeeded(r)) {
      const wstring_t& wide = static_cast<Scalars*>(back.object)->wide;
      text->assign(wide.data(), wide.size());
    }
    return r;
  };
  std::u16string text;
  // Two unpaired surrogates, a high one inside the text and a low one at its end; both must come
  // back unchanged.
  const std::u16string lone{u'a', char16_t(0xD800), u'b', char16_t(0xDFFF)};
  ASSERT_EQ(sOk, readBack(written(lone), &text));
  EXPECT_EQ(lone, text);

  // The two bytes of U+00E9 replaced by other two-byte sequences.
  const Bytes e9 = written(u"x\u00e9y");
  const uint8_t e9Bytes[] = {0xC3, 0xA9};
  // Finds the two-byte UTF-8 form of U+00E9 in the output, so each case can overwrite exactly
  // those bytes.
  const auto at = std::search(e9.begin(), e9.end(), std::begin(e9Bytes), std::end(e9Bytes));
  ASSERT_NE(e9.end(), at);
  const struct {
    uint8_t first, second;
    const char16_t* read;  // null: the text cannot be read
  } cases[] = {
      {0xC3, 0xA9, u"x\u00e9y"},
      {0xC0, 0xAF, u"x?y"},  // an overlong '/'
      {0xC1, 0xBF, u"x?y"},  // an overlong DEL
      {0xC3, 0x41, nullptr},  // no continuation byte: '?' and 'A', one unit more than announced
  };
  for (const auto& c : cases) {
    Bytes bytes = e9;
    bytes[at - e9.begin()] = c.first;
    bytes[at - e9.begin() + 1] = c.second;
    const result_t r = readBack(bytes, &text);
    // A null read string means the stream must be refused rather than decoded.
    if (c.read) {
      ASSERT_EQ(sOk, r) << std::hex << int(c.first) << ' ' << int(c.second);
      EXPECT_EQ(std::u16string(c.read), text);
    } else {
      EXPECT_TRUE(Failed(r)) << std::hex << int(c.first) << ' ' << int(c.second);
    }
  }
}

// The target's letter field is preset to all ones. Reading 0x41 must leave exactly 0x41, so the
// read cannot just overwrite the low bits.
TEST_F(BinaryTest, CharacterFieldClearsUpperBitsBeforeReading) {
  Scalars s;
  s.letter = 0x41;
  Bytes bytes = Write(&s, &kScalarsDescriptor);
  Scalars target;
  target.letter = 0xFFFFFFFF;
  anyptr_t holder(&target, &kScalarsDescriptor);
  ASSERT_EQ(sOk, Read(bytes, &holder));
  // The holder is cleared before it goes out of scope, so it no longer refers to the stack object
  // target.
  holder.object = nullptr;
  EXPECT_EQ(0x41u, target.letter);
}

// Builds an Outer with two keyed items and three polymorphic entries. The middle entry is left
// empty, so readers must handle a hole. b and d are locals, so each entry is an allocator-owned
// copy made through the allocator-taking anyptr_t constructor.
Outer MakeOuter(IAllocator* allocator) {
  Outer o;
  FillOuterValues(&o, allocator);
  o.items.resize(2);
  o.items[0].key = u"first";
  o.items[0].value = 11;
  o.items[1].key = u"second";
  o.items[1].value = 22;
  Derived d{5, 6};
  o.many.resize(3);
  Base b{9};
  o.many[0] = anyptr_t(anyptr_t(&b, &kBaseDescriptor, nullptr), allocator);
  o.many[2] = anyptr_t(anyptr_t(&d, &kDerivedDescriptor, nullptr), allocator);
  return o;
}

// Compares a round-tripped Outer. poly and many are checked by descriptor and fixed values rather
// than against a, and the middle many entry must stay empty.
void ExpectSameOuter(const Outer& a, const Outer& b) {
  EXPECT_EQ(a.inner.maximumThreads, b.inner.maximumThreads);
  EXPECT_EQ(a.inner.idleTimeout, b.inner.idleTimeout);
  EXPECT_TRUE(a.numbers == b.numbers);
  ASSERT_EQ(a.items.size(), b.items.size());
  for (uint32_t i = 0; i < a.items.size(); ++i) {
    EXPECT_TRUE(a.items[i].key == b.items[i].key);
    EXPECT_EQ(a.items[i].value, b.items[i].value);
  }
  ASSERT_NE(nullptr, b.poly.object);
  EXPECT_EQ(&kDerivedDescriptor, b.poly.descriptor);
  EXPECT_EQ(5u, static_cast<Derived*>(b.poly.object)->a);
  EXPECT_EQ(6u, static_cast<Derived*>(b.poly.object)->b);
  ASSERT_EQ(vt::kWString, b.var.type);
  EXPECT_TRUE(a.var.wstr() == b.var.wstr());
  EXPECT_EQ(a.maybe, b.maybe);
  EXPECT_EQ(a.maybeOn, b.maybeOn);
  EXPECT_EQ(a.later.present, b.later.present);
  EXPECT_EQ(a.later.value.idleTimeout, b.later.value.idleTimeout);
  ASSERT_EQ(3u, b.many.size());
  EXPECT_EQ(&kBaseDescriptor, b.many[0].descriptor);
  EXPECT_EQ(nullptr, b.many[1].object);
  EXPECT_EQ(&kDerivedDescriptor, b.many[2].descriptor);
}

// Each framing mode is read both leniently and strictly, and the read must take exactly the bytes
// written, with nothing left over.
TEST_F(BinaryTest, NestedStructuresRoundTripInEveryFramingMode) {
  Outer o = MakeOuter(&services.allocator);
  for (uint32_t flags : {0u, binflags::kAbsoluteFraming, binflags::kNoObjectFraming, binflags::kStreamHeader}) {
    Bytes bytes = Write(&o, &kOuterDescriptor, flags);
    if (flags & binflags::kStreamHeader) bytes.erase(bytes.begin(), bytes.begin() + 12);
    for (uint32_t strict : {0u, binflags::kStrictRead}) {
      anyptr_t back(nullptr, nullptr);
      uint32_t consumed = 0;
      ASSERT_EQ(sOk, Read(bytes, &back, flags | strict, nullptr, &consumed)) << std::hex << flags;
      EXPECT_EQ(bytes.size(), consumed);
      ExpectSameOuter(o, *static_cast<Outer*>(back.object));
    }
  }
}

// Comparing the two forms shows that only the four-byte word before the base block's bytes
// differs; kNoObjectFraming omits it.
TEST_F(BinaryTest, BaseBlockIsFramedUnlessFramingIsOff) {
  Derived d{1, 2};
  const Bytes id{0x8D, 0xF3, 0xC4, 0x80, 0x02};  // 0xde710002
  Bytes framed = id;
  framed.insert(framed.end(), {0x01, 0x00, 0x00, 0x00, 0x01, 0x02});
  EXPECT_EQ(framed, Write(&d, &kDerivedDescriptor, kNoHeader));
  Bytes unframed = id;
  unframed.insert(unframed.end(), {0x01, 0x02});
  EXPECT_EQ(unframed, Write(&d, &kDerivedDescriptor, kNoHeader | binflags::kNoObjectFraming));
}

// The four-byte id plus 14 tail bytes gives the whole stream, so nothing else is written for an
// empty Outer.
TEST_F(BinaryTest, EmptyPolymorphicHolderIsOneZeroByte) {
  Outer o;
  Bytes bytes = Write(&o, &kOuterDescriptor, kNoHeader);
  // inner: frame word 2, then its two fields; numbers, items, poly, var_type, maybe,
  // maybe_enabled, later_initialized and many are one zero byte each.
  const Bytes tail{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(4 + tail.size(), bytes.size());  // a four-byte id
  EXPECT_EQ(tail, Bytes(bytes.end() - tail.size(), bytes.end()));
}

// Going from newer to older, the older reader skips the trailing field and still consumes the
// whole stream. Going from older to newer, the newer reader keeps the preset value 77 in the field
// that is missing.
TEST_F(BinaryTest, VersioningBothWays) {
  SettingsV2 newer{1, 2, 3};
  Bytes fromNewer = Write(&newer, &kSettingsV2Descriptor);
  Settings old{};
  anyptr_t holder(&old, &kSettingsDescriptor);
  uint32_t consumed = 0;
  ASSERT_EQ(sOk, Read(fromNewer, &holder, 0, nullptr, &consumed));
  EXPECT_EQ(fromNewer.size(), consumed);  // the extra field is skipped
  EXPECT_EQ(2u, old.idleTimeout);

  Settings older{4, 5};
  SettingsV2 target{0, 0, 77};
  anyptr_t into(&target, &kSettingsV2Descriptor);
  ASSERT_EQ(sOk, Read(Write(&older, &kSettingsDescriptor), &into));
  EXPECT_EQ(5u, target.idleTimeout);
  EXPECT_EQ(77u, target.extra);  // missing trailing field keeps its value
  // Both holders point at stack objects, so their object pointers are cleared before they are
  // destroyed.
  holder.object = nullptr;
  into.object = nullptr;

}

// An Unrelated object in the poly field is written without complaint. A lenient read drops it to
// null and goes on to read later fields (idleTimeout 9). A strict read fails with
// eMetaInfoNotFound, creates no object, and reports Outer.poly as the place of the error.
TEST_F(BinaryTest, PolymorphicFieldAcceptsOnlyItsTypeOrDerived) {
  Outer o;
  Unrelated u{3};
  o.poly = anyptr_t(anyptr_t(&u, &kUnrelatedDescriptor, nullptr), &services.allocator);
  o.inner.idleTimeout = 9;
  Bytes bytes = Write(&o, &kOuterDescriptor);

  anyptr_t lenient(nullptr, nullptr);
  ASSERT_EQ(sOk, Read(bytes, &lenient));
  const Outer& read = *static_cast<Outer*>(lenient.object);
  EXPECT_EQ(nullptr, read.poly.object);
  EXPECT_EQ(9u, read.inner.idleTimeout);

  anyptr_t strict(nullptr, nullptr);
  ISerializationErrorInfo* error = nullptr;
  EXPECT_EQ(eMetaInfoNotFound, Read(bytes, &strict, binflags::kStrictRead, &error));
  EXPECT_EQ(nullptr, strict.object);
  ASSERT_NE(nullptr, error);
  IBinarySerializationContext* context = nullptr;
  ASSERT_EQ(sOk, error->QueryInterface(IBinarySerializationContext::IID, reinterpret_cast<void**>(&context)));
  SerializationErrorLocation where{};
  ASSERT_EQ(sOk, context->GetContext(&where));
  EXPECT_STREQ("Outer", where.objectName.c_str());
  EXPECT_STREQ("poly", where.fieldName.c_str());
  context->Release();
  error->Release();
}

// Each case is read with kNoHeader into a zeroed target. Bytes holding only the id succeed, the
// same as a shorter structure from an older writer; other truncations and a foreign id give their
// own codes.
TEST_F(BinaryTest, MalformedInputsGiveTheirCodes) {
  Settings s{1, 2};
  Bytes good = Write(&s, &kSettingsDescriptor, kNoHeader);
  struct Case {
    const char* what;
    Bytes bytes;
    result_t expected;
  } cases[] = {
      {"empty", {}, eOutOfSpace},
      {"id cut", {0x8B, 0x8B}, eInvalidSize},
      {"six-byte id", {0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, eFail},
      {"fields cut off", {0x8B, 0x8B, 0xA6, 0x89, 0x0C}, sOk},
      {"other id", {0x05, 0x01, 0x02}, eNotMatched},
  };
  for (const Case& c : cases) {
    Settings target{};
    anyptr_t holder(&target, &kSettingsDescriptor);
    EXPECT_EQ(c.expected, Read(c.bytes, &holder, kNoHeader)) << c.what;
    holder.object = nullptr;
  }
}

TEST_F(BinaryTest, FailingFieldLeavesErrorContext) {
  Scalars s;
  s.text = "abcdef";
  Bytes bytes = Write(&s, &kScalarsDescriptor, kNoHeader);
  // The string length now claims more than is left.
  bytes[5 + 9] = 0x7F;
  anyptr_t holder(nullptr, nullptr);
  ISerializationErrorInfo* error = nullptr;
  EXPECT_EQ(eFail, Read(bytes, &holder, kNoHeader, &error));
  EXPECT_EQ(nullptr, holder.object);
  ASSERT_NE(nullptr, error);
  wstring_t text;
  ASSERT_EQ(sOk, error->GetDescription(&text));
  EXPECT_TRUE(text == u"Serializer can't deserialize specified object with specified descriptor");
  IBinarySerializationContext* context = nullptr;
  ASSERT_EQ(sOk, error->QueryInterface(IBinarySerializationContext::IID, reinterpret_cast<void**>(&context)));
  // The non-null preset shows that GetNext really writes null when there is no further context.
  IBinarySerializationContext* next = reinterpret_cast<IBinarySerializationContext*>(1);
  EXPECT_EQ(sFalse, context->GetNext(&next));
  EXPECT_EQ(nullptr, next);
  SerializationErrorLocation where{};
  ASSERT_EQ(sOk, context->GetContext(&where));
  EXPECT_STREQ("text", where.fieldName.c_str());
  EXPECT_EQ(1u, where.plainField);
  EXPECT_EQ(-1, where.itemIndex);
  uint32_t position = 0;
  ASSERT_EQ(sOk, context->GetPosition(&position));
  // The reported position is 15, one past the length byte at offset 14.
  EXPECT_EQ(15u, position);
  context->Release();
  error->Release();
}

TEST_F(BinaryTest, BufferHandling) {
  Settings s{10000000, 60000};
  anyptr_t holder(&s, &kSettingsDescriptor);
  // No block, no allocator: measuring gives the full length.
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(eBufferTooSmall, serializer->Serialize(&holder, nullptr, &buffer, &size, binflags::kMeasureOnOverflow));
  EXPECT_EQ(16u, size);
  EXPECT_EQ(nullptr, buffer);
  size = 0;
  EXPECT_EQ(eBufferTooSmall, serializer->Serialize(&holder, nullptr, &buffer, &size, 0));
  // A caller block large enough is written in place.
  uint8_t block[32];
  buffer = block;
  size = sizeof(block);
  // A caller block that is big enough is used in place and size becomes the written length.
  ASSERT_EQ(sOk, serializer->Serialize(&holder, &services.allocator, &buffer, &size, 0));
  EXPECT_EQ(block, buffer);
  EXPECT_EQ(16u, size);
  // Too small with an allocator: a new block, the caller's left alone.
  buffer = block;
  size = 4;
  // A four-byte block is too small, so a new block comes from the allocator. block still holds the
  // 16 bytes of the previous write, so the memcmp shows the new output matches them and the
  // caller's block was left alone.
  ASSERT_EQ(sOk, serializer->Serialize(&holder, &services.allocator, &buffer, &size, 0));
  EXPECT_NE(block, buffer);
  EXPECT_EQ(0, std::memcmp(buffer, block, 16));
  services.allocator.Free(buffer);
  // Measure agrees with Serialize for the same flags.
  Outer o = MakeOuter(&services.allocator);
  anyptr_t outer(&o, &kOuterDescriptor);
  // For each flag set, Measure must give the exact length that Write produces.
  for (uint32_t flags : {0u, binflags::kAbsoluteFraming, binflags::kStreamHeader}) {
    uint32_t measured = 0;
    ASSERT_EQ(sOk, static_cast<IBinarySerializer2*>(serializer)->Measure(&outer, &flags, &measured, nullptr));
    EXPECT_EQ(Write(&o, &kOuterDescriptor, flags).size(), measured);
  }
}

TEST_F(BinaryTest, PlainEntryPointsAndStreamTail) {
  Settings s{1, 2};
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  // The plain Serialize and Deserialize entry points: Deserialize creates the object, and the
  // caller frees it through the same allocator.
  ASSERT_EQ(sOk, serializer->Serialize(&s, &kSettingsDescriptor, &services.allocator, &buffer, &size));
  void* created = nullptr;
  ASSERT_EQ(sOk, serializer->Deserialize(buffer, size, &created, &kSettingsDescriptor));
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(2u, static_cast<Settings*>(created)->idleTimeout);
  services.allocator.Free(created);
  EXPECT_EQ(eUnknownException, serializer->Deserialize(nullptr, size, &created, &kSettingsDescriptor));
  services.allocator.Free(buffer);

  // Without framing, a read stops right after the object.
  Bytes bytes = Write(&s, &kSettingsDescriptor, kNoHeader | binflags::kNoObjectFraming);
  const size_t length = bytes.size();
  bytes.push_back(0xEE);
  anyptr_t holder(nullptr, nullptr);
  uint32_t consumed = 0;
  ASSERT_EQ(sOk, Read(bytes, &holder, kNoHeader | binflags::kNoObjectFraming, nullptr, &consumed));
  EXPECT_EQ(length, consumed);
}

TEST_F(BinaryTest, FactoryRefusesVersionAboveOne) {
  BinarySerializerFactory* factory = new BinarySerializerFactory(&services.locator);
  factory->AddRef();
  IBinarySerializer2* out = nullptr;
  // Version 2 is refused with eUnknownException and out stays null; version 1 succeeds.
  EXPECT_EQ(eUnknownException, factory->CreateSerializer(&meta, 2, false, &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(sOk, factory->CreateSerializer(&meta, 1, false, &out));
  ASSERT_NE(nullptr, out);
  out->Release();
  factory->Release();
}

// Every prefix and thousands of byte flips of valid streams: the whole stream
// is read to its end; with absolute framing a stream cut short is refused (the
// other forms may read a shorter structure, as an older writer's); and
// whatever a damaged one gives, a read takes no byte beyond it and a refused
// one leaves no object.
TEST_F(BinaryTest, MalformedStreamsNeverReadPastTheEnd) {
  Outer o = MakeOuter(&services.allocator);
  Scalars s;
  s.text = "text";
  s.wide = u"wide\u20ac";
  s.blob = byte_vector_t{1, 2, 3};
  // The fixed seed makes the byte flips repeatable, so any failure can be reproduced.
  std::mt19937 random(12345);
  struct Source {
    const void* object;
    const SerObjDescriptor* descriptor;
  } sources[] = {{&o, &kOuterDescriptor}, {&s, &kScalarsDescriptor}};
  for (const Source& src : sources) {
    for (uint32_t flags : {0u, binflags::kAbsoluteFraming, binflags::kStreamHeader | kNoHeader}) {
      Bytes good = Write(src.object, src.descriptor, flags);
      if (flags & binflags::kStreamHeader) good.erase(good.begin(), good.begin() + 12);
      // Read from an exactly sized copy, so that the sanitizer sees any overrun.
      auto tryRead = [&](const Bytes& bytes, uint32_t strict, uint32_t* consumed) {
        // The copy has exactly the input's size, so any read past the end lands outside the
        // allocation.
        const Bytes exact(bytes.begin(), bytes.end());
        anyptr_t holder(nullptr, nullptr);
        const result_t r = Read(exact, &holder, flags | strict, nullptr, consumed);
        if (Failed(r)) {
          EXPECT_EQ(nullptr, holder.object) << "flags " << flags << " size " << bytes.size();
        } else {
          EXPECT_LE(*consumed, bytes.size()) << "flags " << flags;
        }
        return r;
      };
      for (uint32_t strict : {0u, binflags::kStrictRead}) {
        uint32_t consumed = 0;
        ASSERT_EQ(sOk, tryRead(good, strict, &consumed)) << "flags " << flags;
        EXPECT_EQ(good.size(), consumed);
        // Every strict prefix from zero bytes to one short of the full stream is read. Only
        // absolute framing must refuse them all; the invariants inside tryRead apply to every
        // mode.
        for (size_t n = 0; n < good.size(); ++n) {
          const result_t r = tryRead(Bytes(good.begin(), good.begin() + n), strict, &consumed);
          if (flags & binflags::kAbsoluteFraming)
            EXPECT_TRUE(Failed(r)) << "strict " << strict << " cut at " << n;
        }
      }
      // 1500 damaged copies, each with one to three bytes set to random values at random
      // positions. Only the tryRead invariants are checked, not the result.
      for (int i = 0; i < 1500; ++i) {
        Bytes bad = good;
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < flips; ++k) bad[random() % bad.size()] = static_cast<uint8_t>(random());
        uint32_t consumed = 0;
        for (uint32_t strict : {0u, binflags::kStrictRead}) tryRead(bad, strict, &consumed);
      }
    }
  }
}

}  // namespace
}  // namespace yla

namespace yla {
namespace {

// An Outer whose variant holds an Outer, `depth` levels in all.
anyptr_t NestedOuters(int depth, IAllocator* allocator) {
  // Each pass wraps the previous chain in a new Outer's variant. VariantAssignTyped clones the
  // chain into the variant, and the new level is then cloned into an allocator-owned anyptr_t.
  // Depth 1 is a single Outer with an empty variant.
  anyptr_t chain;
  for (int i = 0; i < depth; ++i) {
    Outer level;
    if (chain.object) VariantAssignTyped(&level.var, &chain, vt::kAnyPtr);
    chain = anyptr_t(anyptr_t(&level, &kOuterDescriptor, nullptr), allocator);
  }
  return chain;
}

// How deep a read goes is the data's choice (a variant may hold a structure
// holding a variant ...): past the limit the stream is refused, not followed
// until the stack runs out.
TEST_F(BinaryTest, DataNestedDeeperThanTheLimitIsRefused) {
  // Exactly the limit must read; one level more and three times the limit must fail with
  // eMediaError, in both strict and lenient modes.
  for (const int depth : {int(kMaxReadDepth), int(kMaxReadDepth) + 1, 3 * int(kMaxReadDepth)}) {
    anyptr_t nested = NestedOuters(depth, &services.allocator);
    const Bytes bytes = Write(nested.object, &kOuterDescriptor, kNoHeader);
    for (uint32_t strict : {0u, binflags::kStrictRead}) {
      anyptr_t back(nullptr, nullptr);
      const result_t r = Read(bytes, &back, kNoHeader | strict);
      EXPECT_EQ(depth <= int(kMaxReadDepth) ? sOk : eMediaError, r) << depth;
    }
  }
}

}  // namespace
}  // namespace yla
