// The JSON storage over memory streams, made through its factory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/system/json/json_storage.h"
#include "yla/system/storage/memory_io.h"
#include "module/class_switches.h"
#include "testing/fake_services.h"

namespace yla {
namespace {

// Wraps a C++ value in a variant with an explicit type tag, so the C++ type and the variant type
// can differ, as when a uint64_t is tagged kDateTime.
template <class T>
variant_t Typed(T value, uint32_t type) {
  variant_t v;
  VariantAssignTyped(&v, &value, type);
  return v;
}

// The address of a temporary value, for one call.
const variant_t* Ptr(const variant_t& v) { return &v; }

// Builds a narrow string variant by resetting to kString and filling its buffer, which keeps it
// distinct from the wide string the reader infers for quoted text.
variant_t Narrow(const char* text) {
  variant_t v;
  VariantResetToType(&v, vt::kString);
  v.str().assign(text);
  return v;
}

// With -1 in both leading fields the writer puts out no line breaks or indentation, giving texts
// such as {"a":1}; the third field leaves out unique_id and the fourth switches the name separator
// to =>, as the tests that flip them show.
const JsonStorageOptions kCompact{-1, -1, true, false};

// An IIO whose Write fails on demand; otherwise a sizeable memory stream.
class FlakyIO : public IIO {
 public:
  // All calls other than Read, Write and Flush go straight to a sizeable memory stream over the
  // caller's string, which the destructor releases.
  explicit FlakyIO(string_t& text) : m_inner(SizeableMemoryIO::Create(text)) {}
  ~FlakyIO() { m_inner->Release(); }
  // The count only moves and Release never deletes, because the object lives on the stack and the
  // tests read refs afterwards to see that the storage gave back every reference it took.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t Read(void* b, uint32_t s, uint32_t* r) override {
    if (failRead) return eAccessDenied;
    return m_inner->Read(b, s, r);
  }
  result_t Write(const void* d, uint32_t s, uint32_t* w) override {
    // Reports half the bytes as written, with success, so the storage has to notice the short
    // count itself; the flush in StreamWriteFailures turns it into eOutOfMemory.
    if (shortWrite) {
      *w = s / 2;
      return sOk;
    }
    return failWrite ? eAccessDenied : m_inner->Write(d, s, w);
  }
  result_t Seek(uint32_t o, int64_t off, uint64_t* p) override { return m_inner->Seek(o, off, p); }
  result_t GetPosition(uint64_t* p) override { return m_inner->GetPosition(p); }
  result_t GetSize(uint64_t* s) override { return m_inner->GetSize(s); }
  result_t SetSize(uint64_t s) override { return m_inner->SetSize(s); }
  // Only counts calls, so a test can see that the storage flushes the stream after a full write
  // and not after a failed or short one.
  result_t Flush() override {
    ++flushes;
    return sOk;
  }
  // Starts at 1 for the test's own reference; the read and write tests expect it back at 1 once
  // the storage is gone.
  uint32_t refs = 1;
  int flushes = 0;
  bool failWrite = false;
  bool shortWrite = false;
  bool failRead = false;

 private:
  SizeableMemoryIO* m_inner;
};

class JsonStorageTest : public ::testing::Test {
 protected:
  // Goes from class factory to IJsonStorageFactory and then releases the class factory, so the
  // fixture holds one factory reference; io is a sizeable stream over text, so Text() sees
  // whatever the storage writes.
  void SetUp() override {
    IObjectFactory* classFactory = nullptr;
    ASSERT_EQ(sOk, MakeJsonStorageFactoryClass(&services.locator, &classFactory));
    ASSERT_EQ(sOk, classFactory->CreateInstance(&services.locator, IJsonStorageFactory::IID, out_ptr(&factory)));
    classFactory->Release();
    io = SizeableMemoryIO::Create(text);
  }
  void TearDown() override {
    if (io) io->Release();
    if (factory) factory->Release();
    // The fake locator and allocator start with one reference, so these checks catch any storage,
    // node or factory a test leaks, and equal allocation and free counts catch leaked memory.
    EXPECT_EQ(1u, services.allocator.refs.load());
    EXPECT_EQ(1u, services.locator.refs.load());
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }

  // A null options pointer asks for the default layout, which indents two spaces per level as
  // DeleteNodeRemovesMembersOfEitherKind shows; on failure the EXPECT records it and null is
  // returned.
  IStorage* Create(const JsonStorageOptions* options = nullptr, uint32_t flags = 0) {
    IStorage* storage = nullptr;
    EXPECT_EQ(sOk, factory->CreateJsonStorageEx(io, options, flags, &storage));
    return storage;
  }
  result_t Read(const std::string& content, IStorage** out, bool detached = false, uint32_t flags = 0,
                const JsonStorageOptions* options = nullptr) {
    // Replaces the stream's content and rewinds, because an earlier flush leaves the position at
    // the end of what it wrote.
    text.assign(content.data(), static_cast<uint32_t>(content.size()));
    io->Seek(IIO::kSeekBegin, 0, nullptr);
    return factory->ReadJsonStorageEx(io, detached, options, flags, out);
  }
  std::string Text() const { return std::string(text.data(), text.size()); }
  // The 64-byte buffer fits every name used here; on success size holds the name's length without
  // the terminator, and any failure becomes "<failed>" so it shows in the comparison.
  static std::string Name(IStorage* s, uint32_t index, bool node) {
    char buffer[64];
    uint32_t size = sizeof(buffer);
    result_t r = node ? s->GetNodeName(index, buffer, &size) : s->GetValueName(index, buffer, &size);
    return Succeeded(r) ? std::string(buffer, size) : "<failed>";
  }

  testing::TestServices services;
  IJsonStorageFactory* factory = nullptr;
  string_t text;
  SizeableMemoryIO* io = nullptr;
};

// The first flush writes the four-character empty object and leaves the position after it; the
// second starts over a longer old text with the position still at 4, so getting "{}" shows that a
// flush rewrites from the start and cuts the stream to what it wrote.
TEST_F(JsonStorageTest, FlushOfUntouchedStorageWritesEmptyObject) {
  IStorage* storage = Create();
  ASSERT_EQ(sOk, storage->Flush());
  EXPECT_EQ("{\n\n}", Text());
  uint64_t position = 0;
  io->GetPosition(&position);
  EXPECT_EQ(4u, position);
  storage->Release();

  text.assign("old content that is longer");
  storage = Create(&kCompact);
  ASSERT_EQ(sOk, storage->Flush());
  EXPECT_EQ("{}", Text());
  storage->Release();
}

TEST_F(JsonStorageTest, StructureWrittenLikeTheSerializerDoes) {
  // Four-space indentation with unique_id skipped, so that member is missing from the text below;
  // the slash in "x/y" comes out escaped as \/.
  const JsonStorageOptions agreements{4, 4, true, false};
  IStorage* root = Create(&agreements);
  EXPECT_EQ(sOk, root->SetValue("unique_id", Ptr(Typed<uint32_t>(0x1234, vt::kU32)), nullptr));
  EXPECT_EQ(sOk, root->SetValue("name", Ptr(Narrow("x/y")), nullptr));
  EXPECT_EQ(sOk, root->SetValue("count", Ptr(Typed<int32_t>(-3, vt::kI32)), nullptr));
  IStorage* list = nullptr;
  ASSERT_EQ(sOk, root->CreateNode("items", &list));
  // Children named "0000" and "0001" make "items" a JSON array, and a node that gets no members at
  // all, like "nothing", is written as null.
  for (const char* index : {"0000", "0001"}) {
    IStorage* item = nullptr;
    ASSERT_EQ(sOk, list->CreateNode(index, &item));
    EXPECT_EQ(sOk, item->SetValue("on", Ptr(Typed(index[3] == '1', vt::kBool)), nullptr));
    item->Release();
  }
  list->Release();
  IStorage* empty = nullptr;
  ASSERT_EQ(sOk, root->CreateNode("nothing", &empty));
  empty->Release();
  ASSERT_EQ(sOk, root->Flush());
  EXPECT_EQ(
      "{\n"
      "    \"name\": \"x\\/y\",\n"
      "    \"count\": -3,\n"
      "    \"items\": \n"
      "        [\n"
      "            {\n"
      "                \"on\": false\n"
      "            },\n"
      "            {\n"
      "                \"on\": true\n"
      "            }\n"
      "        ],\n"
      "    \"nothing\": null\n"
      "}",
      Text());
  root->Release();

  IStorage* plain = Create(&kCompact);
  JsonStorageOptions keep = kCompact;
  // Clearing skipUniqueId is what lets unique_id through in the compact text below.
  keep.skipUniqueId = false;
  plain->Release();
  plain = Create(&keep);
  EXPECT_EQ(sOk, plain->SetValue("unique_id", Ptr(Typed<uint32_t>(7, vt::kU32)), nullptr));
  ASSERT_EQ(sOk, plain->Flush());
  EXPECT_EQ("{\"unique_id\":7}", Text());
  plain->Release();
}

TEST_F(JsonStorageTest, ArrowOption) {
  const JsonStorageOptions arrow{-1, -1, false, true};
  IStorage* root = Create(&arrow);
  EXPECT_EQ(sOk, root->SetValue("a", Ptr(Typed<uint8_t>(1, vt::kU8)), nullptr));
  ASSERT_EQ(sOk, root->Flush());
  // The arrow replaces the colon and is the only change from compact output.
  EXPECT_EQ("{\"a\"=>1}", Text());
  root->Release();
}

// SetValue with a name already present adds a second member instead of replacing, GetValue finds
// the first, and both are written in order.
TEST_F(JsonStorageTest, RepeatedNamesAppendAndLookupsTakeTheFirst) {
  IStorage* root = Create(&kCompact);
  EXPECT_EQ(sOk, root->SetValue("v", Ptr(Typed<uint32_t>(5, vt::kU32)), nullptr));
  EXPECT_EQ(sOk, root->SetValue("v", Ptr(Typed<uint32_t>(6, vt::kU32)), nullptr));
  variant_t v;
  ASSERT_EQ(sOk, root->GetValue("v", &v, nullptr));
  EXPECT_EQ(vt::kU32, v.type);
  EXPECT_EQ(5u, v.u32);
  uint32_t count = 0;
  root->GetValueCount(&count);
  EXPECT_EQ(2u, count);
  ASSERT_EQ(sOk, root->Flush());
  EXPECT_EQ("{\"v\":5,\"v\":6}", Text());
  root->Release();
}

// The first child name fixes the node's kind: "0000" makes "list" an array, after which names must
// be the next index, so "0002" is refused while 0001 is due, a non-number is refused, and the
// value "2" is taken as the third element. The two empty item nodes are written as null, giving
// [null,null,1], while "01" as a first name leaves "obj" an object.
TEST_F(JsonStorageTest, FirstNameDecidesArrayOrObject) {
  IStorage* root = Create(&kCompact);
  IStorage* node = nullptr;
  ASSERT_EQ(sOk, root->CreateNode("list", &node));
  IStorage* item = nullptr;
  EXPECT_EQ(eInvalidArgument, node->CreateNode("", &item));
  ASSERT_EQ(sOk, node->CreateNode("0000", &item));
  item->Release();
  EXPECT_EQ(eInvalidArgument, node->CreateNode("0002", &item));
  EXPECT_EQ(eInvalidArgument, node->SetValue("x", Ptr(Typed<uint32_t>(1, vt::kU32)), nullptr));
  ASSERT_EQ(sOk, node->CreateNode("0001", &item));
  item->Release();
  EXPECT_EQ(sOk, node->SetValue("2", Ptr(Typed<uint32_t>(1, vt::kU32)), nullptr));
  node->Release();
  ASSERT_EQ(sOk, root->CreateNode("obj", &node));
  EXPECT_EQ(sOk, node->SetValue("01", Ptr(Typed<uint32_t>(2, vt::kU32)), nullptr));
  node->Release();
  ASSERT_EQ(sOk, root->Flush());
  EXPECT_EQ("{\"list\":[null,null,1],\"obj\":{\"01\":2}}", Text());
  root->Release();
}

TEST_F(JsonStorageTest, ReadFailuresLeaveOutUntouched) {
  // A top-level scalar is eUnexpected, an empty stream eInvalidState, a missing colon eNotFound
  // and a missing comma eMediaError.
  struct Case {
    const char* content;
    result_t result;
  } cases[] = {
      {"\"text\"", eUnexpected}, {"null", eUnexpected}, {"17", eUnexpected},
      {"", eInvalidState},       {"{\"a\" 1}", eNotFound}, {"[1 2]", eMediaError},
  };
  for (const Case& c : cases) {
    // A non-null sentinel that is only compared, never used, proves that a failed read leaves *out
    // as it was.
    IStorage* out = reinterpret_cast<IStorage*>(&text);
    EXPECT_EQ(c.result, Read(c.content, &out)) << c.content;
    EXPECT_EQ(reinterpret_cast<IStorage*>(&text), out) << c.content;
  }
  IStorage* out = nullptr;
  // A null stream and a null out pointer are both refused.
  EXPECT_EQ(eInvalidArgument, factory->ReadJsonStorage(nullptr, false, nullptr, &out));
  EXPECT_EQ(eInvalidArgument, factory->CreateJsonStorage(io, nullptr, nullptr));
}

TEST_F(JsonStorageTest, ReadFailureOfTheStreamIsPassedOn) {
  string_t content("{}");
  FlakyIO flaky(content);
  flaky.failRead = true;
  IStorage* out = nullptr;
  // The stream's own error comes back unchanged, and refs back at 1 shows the failed read kept no
  // reference to the stream.
  EXPECT_EQ(eAccessDenied, factory->ReadJsonStorage(&flaky, false, nullptr, &out));
  EXPECT_EQ(1u, flaky.refs);
}

TEST_F(JsonStorageTest, NodesAndValuesOfAReadDocument) {
  IStorage* root = nullptr;
  // Read detached; the null member counts as a node along with "o" and "a", which gives 3 nodes
  // and 4 values.
  ASSERT_EQ(sOk, Read(R"({"n":null,"s":"123","big":4294967296,"neg":-2147483649,"d":1e3,"o":{"x":1},
                         "a":[7,{"y":2},8]})",
                      &root, true));
  uint32_t count = 0;
  ASSERT_EQ(sOk, root->GetNodeCount(&count));
  EXPECT_EQ(3u, count);
  ASSERT_EQ(sOk, root->GetValueCount(&count));
  EXPECT_EQ(4u, count);
  // Nodes and values are indexed separately in document order, so node 2 is "a" and value 1 is
  // "big".
  EXPECT_EQ("n", Name(root, 0, true));
  EXPECT_EQ("a", Name(root, 2, true));
  EXPECT_EQ("big", Name(root, 1, false));

  struct Expect {
    const char* name;
    uint32_t type;
  } inferred[] = {{"s", vt::kWString}, {"big", vt::kU64}, {"neg", vt::kI64}, {"d", vt::kDouble}};
  for (const Expect& e : inferred) {
    variant_t v;
    ASSERT_EQ(sOk, root->GetValue(e.name, &v, nullptr)) << e.name;
    EXPECT_EQ(e.type, v.type) << e.name;
  }
  // A destination that already has a type keeps it, so the stored text "123" is converted to the
  // uint32 123.
  variant_t u = Typed<uint32_t>(0, vt::kU32);
  ASSERT_EQ(sOk, root->GetValue("s", &u, nullptr));
  EXPECT_EQ(123u, u.u32);
  // Members that are nodes, such as the null "n" and the object "o", are not values, so GetValue
  // reports them like a missing name.
  for (const char* missing : {"n", "o", "zzz"}) EXPECT_EQ(eNotFound, root->GetValue(missing, &u, nullptr));

  IStorage* node = nullptr;
  EXPECT_EQ(eNotFound, root->OpenNode("s", &node));
  EXPECT_EQ(eNotFound, root->OpenNode("zzz", &node));
  EXPECT_EQ(nullptr, node);

  // Array members are named by their four-digit index among members of the same kind, not by array
  // position: the object at position 1 is node 0, "0000", and 8 at position 2 is value 1, "0001".
  // An empty name finds the first value, 7.
  ASSERT_EQ(sOk, root->OpenNode("a", &node));
  ASSERT_EQ(sOk, node->GetNodeCount(&count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ("0000", Name(node, 0, true));
  EXPECT_EQ("0001", Name(node, 1, false));
  variant_t item;
  ASSERT_EQ(sOk, node->GetValueByIndex(1, &item, nullptr));
  EXPECT_EQ(8u, item.u32);
  ASSERT_EQ(sOk, node->GetValue("", &item, nullptr));
  EXPECT_EQ(7u, item.u32);
  EXPECT_EQ(eNotFound, node->GetValueByIndex(2, &item, nullptr));
  IStorage* inner = nullptr;
  EXPECT_EQ(eNotFound, node->OpenNode("3", &inner));
  EXPECT_EQ(eNotFound, node->OpenNodeByIndex(1, &inner));
  ASSERT_EQ(sOk, node->OpenNodeByIndex(0, &inner));
  // The eight-byte buffer leaves room for the terminator GetName writes, which the std::string
  // built from name relies on.
  char name[8];
  uint32_t size = sizeof(name);
  ASSERT_EQ(sOk, inner->GetName(name, &size));
  EXPECT_EQ(std::string("0000"), name);
  inner->Release();
  node->Release();

  // A null member opens as an empty node that still accepts new values.
  ASSERT_EQ(sOk, root->OpenNode("n", &node));
  ASSERT_EQ(sOk, node->GetNodeCount(&count));
  EXPECT_EQ(0u, count);
  ASSERT_EQ(sOk, node->GetValueCount(&count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(eNotFound, node->DeleteNode("x"));
  EXPECT_EQ(sOk, node->SetValue("k", Ptr(Typed<uint32_t>(1, vt::kU32)), nullptr));
  ASSERT_EQ(sOk, node->GetValueCount(&count));
  EXPECT_EQ(1u, count);
  node->Release();

  // A detached storage refuses to flush with eInvalidState.
  EXPECT_EQ(eInvalidState, root->Flush());
  root->Release();
}

TEST_F(JsonStorageTest, DeleteNodeRemovesMembersOfEitherKind) {
  IStorage* root = nullptr;
  // DeleteNode removes values as well as nodes, and only the first of the two "v" members, so "v":
  // 2 remains.
  ASSERT_EQ(sOk, Read(R"({"v":1,"o":{},"v":2,"a":[1,2]})", &root));
  EXPECT_EQ(sOk, root->DeleteNode("v"));
  EXPECT_EQ(sOk, root->DeleteNode("o"));
  EXPECT_EQ(eNotFound, root->DeleteNode("o"));
  IStorage* array = nullptr;
  ASSERT_EQ(sOk, root->OpenNode("a", &array));
  // In an array an index past the end gives sFalse, a non-number eInvalidArgument, and an empty
  // name removes the first element, leaving [2].
  EXPECT_EQ(sFalse, array->DeleteNode("5"));
  EXPECT_EQ(eInvalidArgument, array->DeleteNode("x"));
  EXPECT_EQ(sOk, array->DeleteNode(""));
  array->Release();
  ASSERT_EQ(sOk, root->Flush());
  EXPECT_EQ("{\n  \"v\": 2,\n  \"a\": \n      [\n        2\n      ]\n}", Text());
  root->Release();
}

TEST_F(JsonStorageTest, NameBufferRule) {
  IStorage* root = Create();
  IStorage* node = nullptr;
  ASSERT_EQ(sOk, root->CreateNode("abc", &node));
  // A null buffer yields the size with room for the terminator, 4 for "abc"; a buffer too small
  // yields eBufferTooSmall with that size, and success sets size to the length without the
  // terminator, 3.
  uint32_t size = 0;
  EXPECT_EQ(sOk, node->GetName(nullptr, &size));
  EXPECT_EQ(4u, size);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  size = 0;
  EXPECT_EQ(eBufferTooSmall, node->GetName(buffer, &size));
  EXPECT_EQ(4u, size);
  size = 3;
  EXPECT_EQ(eBufferTooSmall, node->GetName(buffer, &size));
  size = 4;
  EXPECT_EQ(sOk, node->GetName(buffer, &size));
  EXPECT_EQ(3u, size);
  EXPECT_STREQ("abc", buffer);
  size = 4;
  // The root's name is empty, so size comes back 0; with one child, node index 1 is eNotFound.
  EXPECT_EQ(sOk, root->GetName(buffer, &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(eNotFound, root->GetNodeName(1, buffer, &size));
  node->Release();
  root->Release();
}

TEST_F(JsonStorageTest, ConverterTextIsAStringSizedByTheConverter) {
  // The text is 36 characters and ToText answers a short buffer with the size it needs, so two
  // calls show SetValue asked again with the reported size.
  struct Converter : ValueTextConverter {
    result_t ToText(const variant_t*, char* buffer, uint32_t* size) override {
      ++calls;
      const uint32_t needed = static_cast<uint32_t>(std::strlen(kText));
      if (*size < needed) {
        *size = needed;
        return eBufferTooSmall;
      }
      std::memcpy(buffer, kText, needed);
      *size = needed;
      return sOk;
    }
    result_t FromText(const char* text, uint32_t length, variant_t* value) override {
      seen.assign(text, length);
      VariantSetU32(value, 9);
      return sOk;
    }
    const char* kText = "a converted text longer than fifteen";
    int calls = 0;
    std::string seen;
  } converter;
  IStorage* root = Create(&kCompact);
  ASSERT_EQ(sOk, root->SetValue("c", Ptr(Typed<uint32_t>(1, vt::kU32)), &converter));
  EXPECT_EQ(2, converter.calls);
  variant_t v;
  // GetValue hands the stored text to FromText, which sets 9 whatever it gets; the flushed text
  // shows a converter's result is written as a JSON string.
  ASSERT_EQ(sOk, root->GetValue("c", &v, &converter));
  EXPECT_EQ(converter.kText, converter.seen);
  EXPECT_EQ(9u, v.u32);
  ASSERT_EQ(sOk, root->Flush());
  EXPECT_EQ("{\"c\":\"a converted text longer than fifteen\"}", Text());
  root->Release();
}

TEST_F(JsonStorageTest, FailedSetValueLeavesDocumentButStaysDirty) {
  IStorage* root = nullptr;
  // Read with auto-flush and compact output, so releasing the root writes the document back.
  ASSERT_EQ(sOk, Read("{}", &root, false, kJsonStorageAutoFlush, &kCompact));
  variant_t empty;
  // An empty variant, a null name and a date-time with the top bit set all fail, yet the release
  // below still overwrites "unchanged" with "{}", so a failed SetValue marks the document changed.
  EXPECT_EQ(eNotInitialized, root->SetValue("e", &empty, nullptr));
  EXPECT_EQ(eInvalidArgument, root->SetValue(nullptr, &empty, nullptr));
  EXPECT_EQ(eInvalidArgument,
            root->SetValue("d", Ptr(Typed<uint64_t>(0x8000000000000000ull, vt::kDateTime)), nullptr));
  text.assign("unchanged");
  root->Release();
  EXPECT_EQ("{}", Text());
}

TEST_F(JsonStorageTest, AutoFlushWritesOnLastReleaseOnlyWhenChanged) {
  IStorage* root = nullptr;
  // Nothing changed, so the release leaves even the trailing text in place.
  ASSERT_EQ(sOk, Read("{\"a\":1} tail", &root, false, kJsonStorageAutoFlush, &kCompact));
  root->Release();
  EXPECT_EQ("{\"a\":1} tail", Text());

  ASSERT_EQ(sOk, Read("{\"a\":1}", &root, false, kJsonStorageAutoFlush, &kCompact));
  IStorage* node = nullptr;
  ASSERT_EQ(sOk, root->CreateNode("n", &node));
  // The root's release writes nothing while node "n" is still alive; the write comes with the last
  // release and takes in the later change to the node.
  root->Release();
  EXPECT_EQ("{\"a\":1}", Text());
  EXPECT_EQ(sOk, node->SetValue("b", Ptr(Typed<uint32_t>(2, vt::kU32)), nullptr));
  node->Release();
  EXPECT_EQ("{\"a\":1,\"n\":{\"b\":2}}", Text());

  // Without the auto-flush flag a change is never written on release.
  ASSERT_EQ(sOk, Read("{\"a\":1}", &root, false, 0, &kCompact));
  EXPECT_EQ(sOk, root->DeleteNode("a"));
  root->Release();
  EXPECT_EQ("{\"a\":1}", Text());

  // The unknown flag 0x100 does not turn on auto-flush, while a newly created storage with
  // auto-flush counts as changed and writes an empty object.
  root = Create(&kCompact, 0x100);
  root->Release();
  EXPECT_EQ("{\"a\":1}", Text());
  root = Create(&kCompact, kJsonStorageAutoFlush);
  root->Release();
  EXPECT_EQ("{}", Text());
}

TEST_F(JsonStorageTest, FlushKeepsTheStreamWhenTheTextCannotBeMade) {
  IStorage* root = Create(&kCompact);
  text.assign("previous");
  // With every allocation failing the text can't be built, so the flush returns eOutOfMemory and
  // the stream keeps its old content.
  services.allocator.failAlloc = true;
  EXPECT_EQ(eOutOfMemory, root->Flush());
  services.allocator.failAlloc = false;
  EXPECT_EQ("previous", Text());
  root->Release();
}

TEST_F(JsonStorageTest, StreamWriteFailures) {
  string_t content;
  FlakyIO flaky(content);
  IStorage* root = nullptr;
  ASSERT_EQ(sOk, factory->CreateJsonStorage(&flaky, &kCompact, &root));
  flaky.failWrite = true;
  // A failed write passes on the stream's error, a short write becomes eOutOfMemory, and neither
  // calls the stream's Flush; only the full write does, once.
  EXPECT_EQ(eAccessDenied, root->Flush());
  flaky.failWrite = false;
  flaky.shortWrite = true;
  EXPECT_EQ(eOutOfMemory, root->Flush());
  EXPECT_EQ(0, flaky.flushes);
  flaky.shortWrite = false;
  EXPECT_EQ(sOk, root->Flush());
  EXPECT_EQ(1, flaky.flushes);
  EXPECT_EQ("{}", std::string(content.data(), content.size()));
  root->Release();
  EXPECT_EQ(1u, flaky.refs);
}

TEST_F(JsonStorageTest, FacesAndLiveObjects) {
  // The module lock count rises while storages live and returns to its start once all are
  // released.
  const int32_t before = detail::ModuleLockCount();
  IStorage* root = Create();
  IStorage* node = nullptr;
  ASSERT_EQ(sOk, root->CreateNode("n", &node));
  EXPECT_GT(detail::ModuleLockCount(), before);
  void* face = nullptr;
  // An IID of 0 gives back the node itself and takes a reference, which the next Release returns.
  ASSERT_EQ(sOk, node->QueryInterface(0, &face));
  EXPECT_EQ(static_cast<void*>(node), face);
  node->Release();
  // A non-null start shows that an unsupported interface clears the out pointer as well as
  // returning eNoInterface.
  face = &face;
  EXPECT_EQ(eNoInterface, node->QueryInterface(IStorageFlags::IID, &face));
  EXPECT_EQ(nullptr, face);
  EXPECT_EQ(eNoInterface, root->QueryInterface(IStoragePositionInfo::IID, &face));
  node->Release();
  root->Release();
  EXPECT_EQ(before, detail::ModuleLockCount());

  void* second = nullptr;
  // The factory also answers for IJsonStorageFactory2; each QueryInterface adds a reference that
  // is released at once, so the fixture's own reference survives for the last call.
  ASSERT_EQ(sOk, factory->QueryInterface(IJsonStorageFactory2::IID, &second));
  IStorage* storage = nullptr;
  ASSERT_EQ(sOk, static_cast<IJsonStorageFactory2*>(second)->CreateJsonStorageEx(io, nullptr, 0, &storage));
  storage->Release();
  static_cast<IJsonStorageFactory2*>(second)->Release();
  ASSERT_EQ(sOk, factory->QueryInterface(0, &face));
  EXPECT_EQ(static_cast<void*>(factory), face);
  factory->Release();
  EXPECT_EQ(eNoInterface, factory->QueryInterface(IStorage::IID, &face));
}

TEST(JsonStorageFactoryClass, NeedsAllocatorAndTracer) {
  testing::TestServices services;
  // With the tracer gone the class factory is still made, but CreateInstance returns eNotFound,
  // and the reference counts show nothing was kept.
  services.locator.tracer = nullptr;
  IObjectFactory* classFactory = nullptr;
  ASSERT_EQ(sOk, MakeJsonStorageFactoryClass(&services.locator, &classFactory));
  void* out = &out;
  EXPECT_EQ(eNotFound, classFactory->CreateInstance(&services.locator, IJsonStorageFactory::IID, &out));
  classFactory->Release();
  EXPECT_EQ(1u, services.allocator.refs.load());
  EXPECT_EQ(1u, services.locator.refs.load());
}

TEST(JsonStorageFactoryClass, MadeByTheSerializationSwitch) {
  testing::TestServices services;
  IObjectFactory* classFactory = nullptr;
  // The serialization module's class switch hands out the same class by its clsid, here asked
  // straight for IJsonStorageFactory2.
  ASSERT_EQ(sOk, SerializationGetObjectFactory(&services.locator, kJsonStorageFactoryClsid, &classFactory));
  IJsonStorageFactory2* second = nullptr;
  ASSERT_EQ(sOk, classFactory->CreateInstance(&services.locator, IJsonStorageFactory2::IID, out_ptr(&second)));
  classFactory->Release();
  string_t text;
  SizeableMemoryIO* io = SizeableMemoryIO::Create(text);
  IStorage* storage = nullptr;
  ASSERT_EQ(sOk, second->CreateJsonStorageEx(io, &kCompact, kJsonStorageAutoFlush, &storage));
  storage->Release();
  EXPECT_EQ("{}", std::string(text.data(), text.size()));
  io->Release();
  second->Release();
}

}  // namespace
}  // namespace yla
