/*
 * Exercises the XML-backed IStorage end to end: how storage names map to tag names, how values
 * become attributes and the unnamed value becomes element text, how the tree prints, how parse
 * failures and size bounds are reported, and how the document is written back to text, wide text,
 * streams and files. Node objects opened from one root share a single document, so many tests
 * change it through one object and check it through another, and rely on the last release flushing
 * a dirty document. FaultyStream and LongTextConverter inject failures into the stream and
 * conversion paths, XmlFileTest adds a temporary folder for on-disk checks, and Limited builds a
 * root with chosen shape limits.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "../xml_storage.h"
#include "storage_test_support.h"
#include "module/class_switches.h"
#include "yla/system/storage/file_io.h"
#include "yla/util/file_replace.h"
#include "testing/temp_folder.h"

namespace yla {
namespace testing {
namespace {

using XmlStorageTest = StorageTest;

// "0001" and "_x" gain an "item_" prefix because they do not start with a letter, so "_x" becomes
// "item__x"; '-', '.' and ':' after a leading letter leave the name unchanged.
TEST_F(XmlStorageTest, TagNameRuleMapsNamesThatDoNotStartWithALetter) {
  string_t printed;
  objptr_t<IStorage> root = OverText(printed);
  objptr_t<IStorage> node;
  ASSERT_EQ(sOk, root->CreateNode("0001", node.receive()));
  EXPECT_EQ("item_0001", NameOf(node.get()));
  ASSERT_EQ(sOk, root->CreateNode("_x", node.receive()));
  EXPECT_EQ("item__x", NameOf(node.get()));
  ASSERT_EQ(sOk, root->CreateNode("a-b.c:d", node.receive()));
  EXPECT_EQ("a-b.c:d", NameOf(node.get()));

  // size goes in as the buffer capacity and comes back as the name length without the terminator,
  // which is why the string is built from `size`.
  char name[32];
  uint32_t size = sizeof name;
  ASSERT_EQ(sOk, root->GetNodeName(0, name, &size));
  EXPECT_EQ("item_0001", std::string(name, size));
  // Lookups map the name again, so both spellings find the node.
  EXPECT_EQ(sOk, root->OpenNode("0001", node.receive()));
  EXPECT_EQ(sOk, root->OpenNode("item_0001", node.receive()));

  variant_t one = I32(1);
  // Space, '/' and '<' are refused as invalid names, while an empty or null name gives
  // eUnknownException instead; a valid name that is absent gives ePathNotFound for both open and
  // delete.
  EXPECT_EQ(eInvalidArgument, root->OpenNode("a b", node.receive()));
  EXPECT_EQ(eInvalidArgument, root->SetValue("a/b", &one, nullptr));
  EXPECT_EQ(eInvalidArgument, root->CreateNode("x<", node.receive()));
  EXPECT_EQ(eUnknownException, root->OpenNode("", node.receive()));
  EXPECT_EQ(eUnknownException, root->CreateNode(nullptr, node.receive()));
  EXPECT_EQ(eUnknownException, root->DeleteNode(""));
  EXPECT_EQ(ePathNotFound, root->OpenNode("missing", node.receive()));
  EXPECT_EQ(ePathNotFound, root->DeleteNode("missing"));
}

TEST_F(XmlStorageTest, ValuesAreAttributesAndTheUnnamedValueIsText) {
  string_t printed;
  objptr_t<IStorage> root = OverText(printed);
  variant_t v = I32(-1);
  ASSERT_EQ(sOk, root->SetValue("b", &v, nullptr));
  v = WStr("x");
  ASSERT_EQ(sOk, root->SetValue("a", &v, nullptr));
  v = I32(7);
  ASSERT_EQ(sOk, root->SetValue("b", &v, nullptr));  // replaced in place
  ASSERT_EQ(sOk, root->SetValue("0001", &v, nullptr));
  v = WStr("body");
  ASSERT_EQ(sOk, root->SetValue("", &v, nullptr));

  uint32_t count = 0;
  ASSERT_EQ(sOk, root->GetValueCount(&count));
  EXPECT_EQ(3u, count);  // the unnamed value is not counted
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    char name[16];
    uint32_t size = sizeof name;
    ASSERT_EQ(sOk, root->GetValueName(i, name, &size));
    names.emplace_back(name, size);
  }
  // Insertion order, with the replaced "b" keeping its first slot and "0001" listed under its
  // mapped name.
  EXPECT_EQ((std::vector<std::string>{"b", "a", "item_0001"}), names);
  EXPECT_EQ("7", Read(root.get(), "b"));
  EXPECT_EQ("7", Read(root.get(), "0001"));
  EXPECT_EQ("body", Read(root.get(), ""));
  // A missing name makes Read return "!" followed by the decimal result code, here that of
  // eFileNotFound.
  EXPECT_EQ("!" + std::to_string(uint32_t(eFileNotFound)), Read(root.get(), "zzz"));

  variant_t byIndex;
  // Index 1 is "a", the second value set; index 3 equals the count and so is out of range for both
  // GetValueByIndex and GetValueName.
  ASSERT_EQ(sOk, root->GetValueByIndex(1, &byIndex, nullptr));
  EXPECT_EQ("x", Narrow(byIndex.wstr()));
  EXPECT_EQ(eFileNotFound, root->GetValueByIndex(3, &byIndex, nullptr));
  char name[8];
  uint32_t size = sizeof name;
  EXPECT_EQ(eFileNotFound, root->GetValueName(3, name, &size));

  // An empty value removes the value under the same mapped name it was set with.
  variant_t empty;
  ASSERT_EQ(sOk, root->SetValue("0001", &empty, nullptr));
  // Removing a value that was never set still succeeds, so the count drops from 3 only to 2, for
  // "0001" alone.
  ASSERT_EQ(sOk, root->SetValue("nothing", &empty, nullptr));
  ASSERT_EQ(sOk, root->GetValueCount(&count));
  EXPECT_EQ(2u, count);
  // The name is checked even though the empty value would store nothing.
  EXPECT_EQ(eInvalidArgument, root->SetValue("a b", &empty, nullptr));

  // Typed reads keep the type; an empty variant reads as a wide string.
  variant_t typed = I32(0);
  ASSERT_EQ(sOk, root->GetValue("b", &typed, nullptr));
  EXPECT_EQ(vt::kI32, typed.type);
  EXPECT_EQ(7, typed.i32);
  typed = I32(5);
  // "a" holds the text "x", which cannot be read as the requested I32; the call fails with
  // eInvalidType and leaves the caller's 5 in place.
  EXPECT_EQ(eInvalidType, root->GetValue("a", &typed, nullptr));
  EXPECT_EQ(5, typed.i32);
}

TEST_F(XmlStorageTest, PrintsWithFourBlankIndentAndNewlines) {
  string_t printed;
  objptr_t<IStorage> root = OverText(printed);
  objptr_t<IStorage> a, b;
  ASSERT_EQ(sOk, root->CreateNode("a", a.receive()));
  variant_t v = I32(1);
  ASSERT_EQ(sOk, a->SetValue("x", &v, nullptr));
  ASSERT_EQ(sOk, a->CreateNode("0000", b.receive()));
  v = WStr("t&t");
  ASSERT_EQ(sOk, b->SetValue("", &v, nullptr));
  ASSERT_EQ(sOk, root->CreateNode("c", b.receive()));
  // Each level indents four spaces, an element with neither children nor values prints as "<c />",
  // values print as quoted attributes, '&' in text becomes "&amp;", and the child "0000" prints
  // under its mapped name.
  EXPECT_EQ(
      "<root>\n"
      "    <a x=\"1\">\n"
      "        <item_0000>t&amp;t</item_0000>\n"
      "    </a>\n"
      "    <c />\n"
      "</root>\n",
      Printed(root.get(), printed));
}

TEST_F(XmlStorageTest, UnnamedValueUsesCDataOnlyWhenAskedAndSafe) {
  // The CDATA flag is used only where the text needs escaping and holds no "]]>", which would end
  // the section early; "plain" stays inline, and a CDATA section goes on its own indented line. In
  // every case the value reads back as the text set.
  struct Case {
    uint32_t flags;
    const char* text;
    const char* printed;
  } cases[] = {
      {kXmlStorageCData, "a<b", "<root>\n    <![CDATA[a<b]]>\n</root>\n"},
      {kXmlStorageCData, "plain", "<root>plain</root>\n"},
      {0, "a<b", "<root>a&lt;b</root>\n"},
      {kXmlStorageCData, "a<b]]>", "<root>a&lt;b]]&gt;</root>\n"},
  };
  for (const Case& c : cases) {
    string_t printed;
    objptr_t<IStorage> root = OverText(printed);
    objptr_t<IStorageFlags> flags;
    // The flags are set through IStorageFlags, reached by QueryInterface on the root.
    ASSERT_EQ(sOk, root->QueryInterface(IStorageFlags::IID, flags.receive_void()));
    ASSERT_EQ(sOk, flags->SetFlags(c.flags));
    variant_t v = WStr(c.text);
    ASSERT_EQ(sOk, root->SetValue("", &v, nullptr));
    EXPECT_EQ(c.printed, Printed(root.get(), printed)) << c.text;
    EXPECT_EQ(c.text, Read(root.get(), ""));
  }
}

TEST_F(XmlStorageTest, UnnamedValueReadsOnlyAFirstTextChild) {
  string_t printed;
  objptr_t<IStorage> root = OverText(printed);
  objptr_t<IStorage> node, child;
  // For "n" the text is the first child and stays readable after an element follows it; for "m"
  // the text comes after the element "c", so the unnamed value reads as an empty string.
  ASSERT_EQ(sOk, root->CreateNode("n", node.receive()));
  variant_t v = WStr("text");
  ASSERT_EQ(sOk, node->SetValue("", &v, nullptr));
  ASSERT_EQ(sOk, node->CreateNode("c", child.receive()));
  EXPECT_EQ("text", Read(node.get(), ""));  // still the first child

  ASSERT_EQ(sOk, root->CreateNode("m", node.receive()));
  ASSERT_EQ(sOk, node->CreateNode("c", child.receive()));
  ASSERT_EQ(sOk, node->SetValue("", &v, nullptr));
  EXPECT_EQ("", Read(node.get(), ""));  // appended after the child
  v = WStr("again");
  ASSERT_EQ(sOk, node->SetValue("", &v, nullptr));  // replaces, does not add
  // The replacement text sits on its own line after "<c />", indented as a child; the lambda cuts
  // the print from "<m>" through "</m>", whose 4 characters the +4 adds.
  EXPECT_EQ("<m>\n        <c />\n        again\n    </m>", [&] {
    std::string s = Printed(root.get(), printed);
    size_t at = s.find("<m>");
    return s.substr(at, s.find("</m>") - at + 4);
  }());
}

TEST_F(XmlStorageTest, NameBuffersFollowTheConvention) {
  objptr_t<IStorage> root = FromText("<abcd/>");
  char buffer[8] = "zzzzzzz";
  uint32_t size = 0;
  // A null buffer asks only for the size, which counts the terminator: 5 for "abcd". A given
  // buffer with size 0 succeeds without touching it; size 4 is one short and fails with
  // eBufferTooSmall, again untouched; size 5 fits, and size returns as 4, the length without the
  // terminator.
  ASSERT_EQ(sOk, root->GetName(nullptr, &size));
  EXPECT_EQ(5u, size);
  size = 0;
  ASSERT_EQ(sOk, root->GetName(buffer, &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ('z', buffer[0]);
  size = 4;
  EXPECT_EQ(eBufferTooSmall, root->GetName(buffer, &size));
  EXPECT_EQ('z', buffer[0]);
  size = 5;
  ASSERT_EQ(sOk, root->GetName(buffer, &size));
  EXPECT_EQ(4u, size);
  EXPECT_STREQ("abcd", buffer);
}

TEST_F(XmlStorageTest, ParseErrorsGiveMediaErrorWithKindAndPosition) {
  struct Case {
    const char* text;
    int32_t kind;
    int32_t line;  // 0: the parser gives no position
    int32_t column;
  } cases[] = {
      {"<a x=\"1></a>", 3, 1, 4},
      {"<a", 4, 1, 2},
      {"<a>text", 5, 0, 0},
      {"<a x></a>", 6, 1, 5},
      {"<a x='1'\n y='2' / >", 7, 2, 9},
      {"<a><b></a>", 8, 1, 7},
      {"   ", 11, 0, 0},
  };
  // Columns are 1-based: in "<a><b></a>" the mismatched "</a>" starts at column 7, after the six
  // characters of "<a><b>", and in the second line " y='2' / >" column 9 is the blank after '/'.
  // Every failure leaves no storage and a non-empty message.
  for (const Case& c : cases) {
    string_t text(c.text);
    objptr_t<IIO> io = objptr_t<IIO>::adopt(ReadOnlyMemoryIO::Create(text));
    XmlParseErrorInfo info;
    objptr_t<IStorage> storage;
    EXPECT_EQ(eMediaError, factory2->CreateXmlStorageFromIOWithErrorInfo(io.get(), true, storage.receive(), &info))
        << c.text;
    EXPECT_EQ(c.kind, info.code) << c.text << " " << Narrow(info.message);
    EXPECT_FALSE(info.message.empty());
    EXPECT_EQ(c.line, info.line) << c.text;
    EXPECT_EQ(c.column, info.column) << c.text;
    EXPECT_FALSE(storage);
  }
  // Well-formed text without any element.
  objptr_t<IStorage> storage;
  // These go through the text factory without error info: a comment alone, a tag starting with a
  // digit and an empty text all give eMediaError.
  EXPECT_EQ(eMediaError, factory1->CreateXmlStorageFromText("<!-- only a comment -->", storage.receive()));
  EXPECT_EQ(eMediaError, factory1->CreateXmlStorageFromText("<1/>", storage.receive()));
  EXPECT_EQ(eMediaError, factory1->CreateXmlStorageFromText("", storage.receive()));
}

TEST_F(XmlStorageTest, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
  auto nested = [](int depth) {
    // The declaration, the start tags inside the comment and the '>' in each attribute value must
    // not count as nesting; if they did, the 4095-level document would pass the bound and be
    // refused.
    std::string s = "<?xml version=\"1.0\"?>\n<!-- <x><x><x> -->\n";
    for (int i = 0; i < depth; ++i) s += "<x a='>'>";
    s += "<leaf/>";  // self-closing: no extra level
    for (int i = 0; i < depth; ++i) s += "</x>";
    return s;
  };
  objptr_t<IStorage> storage;
  // 4095 levels of x, with the self-closing leaf adding none, load; 4097 are refused below.
  ASSERT_EQ(sOk, factory1->CreateXmlStorageFromText(nested(4095).c_str(), storage.receive()));

  string_t text(nested(4097).c_str());
  objptr_t<IIO> io = objptr_t<IIO>::adopt(ReadOnlyMemoryIO::Create(text));
  XmlParseErrorInfo info;
  EXPECT_EQ(eMediaError, factory2->CreateXmlStorageFromIOWithErrorInfo(io.get(), true, storage.receive(), &info));
  EXPECT_EQ(12, info.code);
  EXPECT_EQ("Nesting level too deep.", Narrow(info.message));
  EXPECT_EQ(3, info.line);
  EXPECT_EQ(1 + 4096 * 9, info.column);  // the 4097th start tag
}

TEST_F(XmlStorageTest, ReadOnlyStorageChangesOnlyInMemory) {
  objptr_t<IStorage> root = FromText("<root a=\"1\"><n/></root>");
  objptr_t<IStorage> node;
  // Loaded from text, the storage is read-only: adding or deleting nodes fails with eFail, also
  // from a child node object, while values may still change in memory and Flush reports success.
  EXPECT_EQ(eFail, root->CreateNode("m", node.receive()));
  EXPECT_EQ(eFail, root->DeleteNode("n"));
  ASSERT_EQ(sOk, root->OpenNode("n", node.receive()));
  objptr_t<IStorage> child;
  EXPECT_EQ(eFail, node->CreateNode("m", child.receive()));  // nodes inherit read-only
  variant_t v = I32(2);
  EXPECT_EQ(sOk, root->SetValue("a", &v, nullptr));
  EXPECT_EQ("2", Read(root.get(), "a"));
  EXPECT_EQ(sOk, root->Flush());
}

TEST_F(XmlStorageTest, NodeObjectsShareTheDocument) {
  string_t printed;
  objptr_t<IStorage> root = OverText(printed);
  objptr_t<IStorage> first, second, grandchild;
  ASSERT_EQ(sOk, root->CreateNode("n", first.receive()));
  // OpenNodeByIndex(0) gives a second object for the same element, so a value set through `first`
  // is read through `second`.
  ASSERT_EQ(sOk, root->OpenNodeByIndex(0, second.receive()));
  variant_t v = I32(3);
  ASSERT_EQ(sOk, first->SetValue("v", &v, nullptr));
  EXPECT_EQ("3", Read(second.get(), "v"));
  // Index 1 is past the only child and gives ePathNotFound, where an out-of-range value index gave
  // eFileNotFound.
  EXPECT_EQ(ePathNotFound, root->OpenNodeByIndex(1, second.receive()));

  // Releasing the root first keeps the document; the last release flushes it.
  ASSERT_EQ(sOk, first->CreateNode("g", grandchild.receive()));
  root.reset();
  first.reset();
  // Nothing is printed while `grandchild` still holds the document, and the document can still be
  // changed through it; only its release writes.
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(sOk, grandchild->SetValue("w", &v, nullptr));
  grandchild.reset();
  EXPECT_EQ("<root>\n    <n v=\"3\">\n        <g w=\"3\" />\n    </n>\n</root>\n",
            std::string(printed.data(), printed.size()));
}

TEST_F(XmlStorageTest, DeletedElementsAreNotReachedThroughOldNodeObjects) {
  string_t printed;
  objptr_t<IStorage> root = Parsed(printed, "<root><a><b><c/></b></a><d/></root>");
  objptr_t<IStorage> a, b, c, d;
  ASSERT_EQ(sOk, root->OpenNode("a", a.receive()));
  ASSERT_EQ(sOk, a->OpenNode("b", b.receive()));
  ASSERT_EQ(sOk, b->OpenNode("c", c.receive()));
  ASSERT_EQ(sOk, root->OpenNode("d", d.receive()));
  // Deleting "a" removes its whole subtree, so the objects for b and c fail as well as a's, while
  // d is untouched. The failures differ by method: ePathNotFound for node count and create,
  // eUnexpected for value count, eFileNotFound for SetValue.
  ASSERT_EQ(sOk, root->DeleteNode("a"));
  uint32_t count = 0;
  variant_t v = I32(1);
  for (IStorage* gone : {a.get(), b.get(), c.get()}) {
    EXPECT_EQ(ePathNotFound, gone->GetNodeCount(&count));
    EXPECT_EQ(eUnexpected, gone->GetValueCount(&count));
    EXPECT_EQ(eFileNotFound, gone->SetValue("x", &v, nullptr));
    objptr_t<IStorage> child;
    EXPECT_EQ(ePathNotFound, gone->CreateNode("x", child.receive()));
  }
  EXPECT_EQ(sOk, d->SetValue("x", &v, nullptr));
  EXPECT_EQ("<root>\n    <d x=\"1\" />\n</root>\n", Printed(a.get(), printed));  // a node forwards Flush
}

TEST_F(XmlStorageTest, PositionsComeFromTheParsedText) {
  objptr_t<IStorage> root = FromText("<root>\n  <n  k=\"1\"/>\n</root>");
  objptr_t<IStorage> node;
  ASSERT_EQ(sOk, root->OpenNode("n", node.receive()));
  objptr_t<IStoragePositionInfo> position;
  ASSERT_EQ(sOk, node->QueryInterface(IStoragePositionInfo::IID, position.receive_void()));
  int32_t line = 0, column = 0;
  ASSERT_EQ(sOk, position->GetNodePosition(&line, &column));
  EXPECT_EQ(2, line);
  EXPECT_EQ(3, column);
  ASSERT_EQ(sOk, position->GetValuePosition("k", &line, &column));
  EXPECT_EQ(2, line);
  EXPECT_EQ(7, column);
  EXPECT_EQ(eNotFound, position->GetValuePosition("z", &line, &column));

  string_t printed;
  objptr_t<IStorage> fresh = OverText(printed);
  ASSERT_EQ(sOk, fresh->QueryInterface(IStoragePositionInfo::IID, position.receive_void()));
  ASSERT_EQ(sOk, position->GetNodePosition(&line, &column));
  // A storage not made from parsed text reports 0, 0.
  EXPECT_EQ(0, line);
  EXPECT_EQ(0, column);

  // `out` is set to a non-null value first, so the check shows QueryInterface clearing it on an
  // unknown id.
  void* out = &line;
  EXPECT_EQ(eNoInterface, fresh->QueryInterface(0x12345678, &out));
  EXPECT_EQ(nullptr, out);
}

// Asks for a larger buffer when its text does not fit the one offered.
struct LongTextConverter : ValueTextConverter {
  std::string text;
  int calls = 0;
  bool failSecond = false;
  result_t ToText(const variant_t*, char* buffer, uint32_t* size) override {
    ++calls;
    // The needed size counts the terminator: 301 for a 300-character text. failSecond is checked
    // only once the buffer is large enough, so it fails the retry and never the first call.
    if (*size < text.size() + 1) {
      *size = static_cast<uint32_t>(text.size() + 1);
      return eBufferTooSmall;
    }
    if (failSecond) return eInvalidArgument;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return sOk;
  }
  result_t FromText(const char* t, uint32_t length, variant_t* value) override {
    // The read text is wrapped in angle brackets so a test can tell that the converter produced
    // the value.
    VariantAssignWideString(value, W("<" + std::string(t, length) + ">"));
    return sOk;
  }
};

TEST_F(XmlStorageTest, ConverterTextsLongerThanTheStackBufferAreAllocated) {
  string_t printed;
  objptr_t<IStorage> root = OverText(printed);
  variant_t v = I32(1);
  LongTextConverter converter;
  converter.text = "short";
  ASSERT_EQ(sOk, root->SetValue("s", &v, &converter));
  // The counters are taken after "short" was stored, so only the long text's allocations are
  // counted.
  const int allocsBefore = services.allocator.allocs;
  const int freesBefore = services.allocator.frees;
  converter.text = std::string(300, 'q');
  ASSERT_EQ(sOk, root->SetValue("l", &v, &converter));
  // Three calls: one for "short", then two for the long text, the first refused as too small and
  // the retry into a buffer of the reported size.
  EXPECT_EQ(3, converter.calls);
  EXPECT_EQ(allocsBefore + 1, services.allocator.allocs);  // one buffer, given back
  EXPECT_EQ(freesBefore + 1, services.allocator.frees);
  EXPECT_EQ(std::string(300, 'q'), Read(root.get(), "l"));

  variant_t read;
  ASSERT_EQ(sOk, root->GetValue("s", &read, &converter));
  EXPECT_EQ("<short>", Narrow(read.wstr()));
  converter.failSecond = true;
  // With the retry failing, SetValue returns eFail and the earlier 300-character value stays as it
  // was.
  EXPECT_EQ(eFail, root->SetValue("l", &v, &converter));
  EXPECT_EQ(std::string(300, 'q'), Read(root.get(), "l"));
}

TEST_F(XmlStorageTest, WideTextTargetIsReadAndRewritten) {
  wstring_t text;
  objptr_t<IStorage> storage;
  // An empty wide text is refused when read-only and starts a new root document otherwise.
  EXPECT_EQ(eFail, factory1->CreateXmlStorageFromWideText(&text, true, storage.receive()));
  ASSERT_EQ(sOk, factory1->CreateXmlStorageFromWideText(&text, false, storage.receive()));
  variant_t v;
  VariantAssignWideString(&v, wstring_t(u"\u00e9\u4e2d"));
  ASSERT_EQ(sOk, storage->SetValue("w", &v, nullptr));
  storage.reset();  // dirty: flushed on release
  // The non-ASCII characters appear in the wide text unescaped and read back unchanged below.
  EXPECT_EQ(wstring_t(u"<root w=\"\u00e9\u4e2d\" />\n"), text);

  ASSERT_EQ(sOk, factory1->CreateXmlStorageFromWideText(&text, true, storage.receive()));
  variant_t read;
  ASSERT_EQ(sOk, storage->GetValue("w", &read, nullptr));
  EXPECT_EQ(wstring_t(u"\u00e9\u4e2d"), read.wstr());
}

// An IIO over a string that can be told to misbehave.
class FaultyStream : public IIO {
 public:
  // Reference counting only counts: the stream lives on the stack and is never deleted, so tests
  // read `refs` to see whether the storage still holds it.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t Read(void* buffer, uint32_t size, uint32_t* read) override {
    ++reads;
    if (Failed(readResult)) return readResult;
    *read = std::min<uint32_t>(size, static_cast<uint32_t>(content.size()));
    // Every read copies from the start of `content`, at most `size` bytes; Seek does nothing, so
    // one read returns the whole text if it fits.
    std::memcpy(buffer, content.data(), *read);
    return sOk;
  }
  result_t Write(const void* data, uint32_t size, uint32_t* written) override {
    ++writes;
    *written = shortWrite ? size / 2 : size;
    // A short write keeps and reports only half the bytes yet still returns sOk, so only the count
    // shows the failure.
    content.assign(static_cast<const char*>(data), *written);
    return sOk;
  }
  result_t Seek(uint32_t, int64_t, uint64_t*) override { return sOk; }
  result_t GetPosition(uint64_t* p) override {
    *p = 0;
    return sOk;
  }
  // A non-zero reportedSize overrides the real size, letting the stream claim more bytes than it
  // holds.
  result_t GetSize(uint64_t* size) override {
    *size = reportedSize ? reportedSize : content.size();
    return sOk;
  }
  result_t SetSize(uint64_t) override { return sOk; }
  result_t Flush() override { return sOk; }

  uint32_t refs = 1;
  std::string content;
  result_t readResult = sOk;
  uint64_t reportedSize = 0;
  bool shortWrite = false;
  int reads = 0;
  int writes = 0;
};

TEST_F(XmlStorageTest, StreamFlushFailsOnShortWriteAndStaysDirty) {
  FaultyStream stream;
  objptr_t<IStorage> storage;
  ASSERT_EQ(sOk, factory1->CreateXmlStorageFromStream(&stream, false, storage.receive()));
  EXPECT_EQ(2u, stream.refs);  // kept as the flush target
  stream.shortWrite = true;
  // The half write makes Flush fail with eUnknownException and leaves the storage dirty.
  EXPECT_EQ(eUnknownException, storage->Flush());
  stream.shortWrite = false;
  storage.reset();  // still dirty, so written again on release
  // Two writes in all: the failed flush and the one on release, which writes "<root />\n" whole
  // and drops the storage's reference.
  EXPECT_EQ(2, stream.writes);
  EXPECT_EQ("<root />\n", stream.content);
  EXPECT_EQ(1u, stream.refs);
}

TEST_F(XmlStorageTest, StreamReadingChecksSizeAndReadResult) {
  objptr_t<IStorage> storage;
  {
    FaultyStream stream;
    stream.content = "<a/>";
    stream.readResult = eMediaError;
    XmlParseErrorInfo info;
    EXPECT_EQ(eMediaError, factory2->CreateXmlStorageFromIOWithErrorInfo(&stream, true, storage.receive(), &info));
    // The message starts with a fixed 39-character prefix and goes on with the read's error code.
    EXPECT_EQ("Can't read from IO object. Error code: ", Narrow(info.message).substr(0, 39));
    EXPECT_GT(info.message.size(), 39u);
  }
  {
    FaultyStream stream;  // claims 5 GiB: refused before any buffer or read
    stream.reportedSize = uint64_t(5) << 30;
    EXPECT_EQ(eUnknownException, factory2->CreateXmlStorageFromIO(&stream, true, storage.receive()));
    EXPECT_EQ(0, stream.reads);
  }
  {
    FaultyStream stream;  // fewer bytes than its size
    stream.content = "<a/>";
    stream.reportedSize = 10;
    // The stream claims 10 bytes but gives 4, and the short read is refused.
    EXPECT_EQ(eUnknownException, factory2->CreateXmlStorageFromIO(&stream, true, storage.receive()));
  }
  {
    FaultyStream stream;  // empty: a document is required here, not there
    // The empty stream gets three answers: eUnknownException from the IO factory with false, eFail
    // from the stream factory with true, and a new root document from the stream factory with
    // false.
    EXPECT_EQ(eUnknownException, factory2->CreateXmlStorageFromIO(&stream, false, storage.receive()));
    EXPECT_EQ(eFail, factory1->CreateXmlStorageFromStream(&stream, true, storage.receive()));
    ASSERT_EQ(sOk, factory1->CreateXmlStorageFromStream(&stream, false, storage.receive()));
    EXPECT_EQ("root", NameOf(storage.get()));
    storage.reset();
  }
  // A null IO is refused with eInvalidArgument, with no error info asked for.
  EXPECT_EQ(eInvalidArgument, factory2->CreateXmlStorageFromIOWithErrorInfo(nullptr, true, storage.receive(), nullptr));
}

// Each test gets its own temporary folder, with the document at pstor.xml inside it.
class XmlFileTest : public XmlStorageTest {
 protected:
  void SetUp() override {
    XmlStorageTest::SetUp();
    ASSERT_FALSE(temp.Path().empty());
    dir = temp.Path();
    path = dir + "/pstor.xml";
  }
  larkspan_testing::TempFolder temp{"xml_storage_test_"};
  // Names starting with '.' are skipped, so tests can check that no temporary copy is left next to
  // the file.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }
  std::string Content() const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& text) const { std::ofstream(path) << text; }
  // Only the permission bits, or 0 when the file cannot be stat'ed.
  mode_t Mode() const {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  result_t Open(bool readOnly, objptr_t<IStorage>* out) { return factory1->CreateXmlStorage(W(path), readOnly, out->receive()); }

  std::string dir;
  std::string path;
};

TEST_F(XmlFileTest, MissingOrEmptyFileStartsANewDocument) {
  objptr_t<IStorage> storage;
  EXPECT_EQ(eFail, Open(true, &storage));
  // With the umask at 0, the mode shows the permissions the storage itself asks for, 0660, uncut
  // by the process umask; it is restored only after the release that writes.
  const mode_t old = ::umask(0);
  ASSERT_EQ(sOk, Open(false, &storage));
  EXPECT_EQ("root", NameOf(storage.get()));
  storage.reset();  // the new document is dirty: written on release
  ::umask(old);
  EXPECT_EQ("<root />\n", Content());
  EXPECT_EQ(0660u, Mode());

  Write("");
  // An empty file is treated like a missing one: refused read-only, a new root document when
  // writable.
  EXPECT_EQ(eFail, Open(true, &storage));
  ASSERT_EQ(sOk, Open(false, &storage));
  storage.reset();
  EXPECT_EQ("<root />\n", Content());
  EXPECT_EQ(std::vector<std::string>{"pstor.xml"}, Files());  // no temporary left behind
}

TEST_F(XmlFileTest, FlushReplacesTheFileAndKeepsItsPermissions) {
  Write("<?xml version=\"1.0\" ?>\n<!-- kept -->\n<root a=\"1\" />\n");
  ASSERT_EQ(0, ::chmod(path.c_str(), 0604));
  objptr_t<IStorage> storage;
  ASSERT_EQ(sOk, Open(false, &storage));
  storage.reset();  // loaded and untouched: not dirty, not written
  ASSERT_EQ(sOk, Open(false, &storage));
  variant_t v = I32(2);
  ASSERT_EQ(sOk, storage->SetValue("a", &v, nullptr));
  ASSERT_EQ(sOk, storage->Flush());
  // The declaration and comment outside the root survive the rewrite, and the replaced file keeps
  // its 0604 mode instead of the 0660 of a new file.
  EXPECT_EQ("<?xml version=\"1.0\" ?>\n<!-- kept -->\n<root a=\"2\" />\n", Content());
  EXPECT_EQ(0604u, Mode());
  EXPECT_EQ(std::vector<std::string>{"pstor.xml"}, Files());
}

// Links planted at the file, or at the names its temporary copy will try, never
// lead a flush outside: what they point at stays as it was, and the file becomes
// a regular file of the document with the permissions of a new one.
TEST_F(XmlFileTest, FlushNeverWritesThroughAPlantedLink) {
  const larkspan_testing::TempFolder outsideFolder("xml_storage_outside_");
  ASSERT_FALSE(outsideFolder.Path().empty());
  const std::string outside = outsideFolder.Path();
  const std::string sentinel = outside + "/sentinel";
  const std::string absent = outside + "/absent";  // a dangling link's target
  auto isLink = [](const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };

  struct Case {
    const char* what;
    bool linkAtFile;
    int linksAtTemporaryNames;  // the first one dangling, the others at the sentinel
  } cases[] = {
      {"a link at the file", true, 0},
      {"links at the temporary names", false, 3},
      {"links at both", true, 3},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder and a fresh sentinel with mode 0604.
    for (const std::string& f : Files()) ::unlink((dir + "/" + f).c_str());
    std::ofstream(sentinel, std::ios::trunc) << "keep me";
    ASSERT_EQ(0, ::chmod(sentinel.c_str(), 0604));
    objptr_t<IStorage> storage;
    // The document is loaded before any link exists; the links appear between load and flush.
    ASSERT_EQ(sOk, Open(false, &storage)) << c.what;
    variant_t v = WStr(c.what);
    ASSERT_EQ(sOk, storage->SetValue("case", &v, nullptr));

    if (c.linkAtFile) {
      ASSERT_EQ(0, ::symlink(sentinel.c_str(), path.c_str()));
    }
    std::vector<std::string> planted;
    for (int k = 0; k < c.linksAtTemporaryNames; ++k) {
      // The temporary names are the file path, the process id, a number and ".tmp"; starting at
      // NextTemporaryNumber() plants the next k names the flush will try.
      planted.push_back(path + "." + std::to_string(::getpid()) + "." +
                        std::to_string(NextTemporaryNumber() + k) + ".tmp");
      // The first link dangles at `absent`, so creating a file through it would bring `absent`
      // into being; the access check below catches that.
      ASSERT_EQ(0, ::symlink((k == 0 ? absent : sentinel).c_str(), planted.back().c_str()));
    }
    // As before, umask 0 lets the mode check see exactly what the storage asks for.
    const mode_t old = ::umask(0);
    const result_t r = storage->Flush();
    ::umask(old);
    EXPECT_EQ(sOk, r) << c.what;

    std::ifstream in(sentinel);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ("keep me", kept.str()) << c.what;
    struct stat st;
    ASSERT_EQ(0, ::stat(sentinel.c_str(), &st));
    EXPECT_EQ(0604u, st.st_mode & 07777) << c.what;
    EXPECT_NE(0, ::access(absent.c_str(), F_OK)) << c.what;

    EXPECT_FALSE(isLink(path)) << c.what;
    // Even where the file was a link to the 0604 sentinel, it becomes a regular file with the 0660
    // of a new one.
    EXPECT_EQ(0660u, Mode()) << c.what;
    EXPECT_NE(std::string::npos, Content().find(c.what)) << c.what;
    // The planted links are left in place.
    for (const std::string& name : planted) EXPECT_TRUE(isLink(name)) << c.what << ": " << name;
  }
}

TEST_F(XmlFileTest, FailedWriteLeavesTheOldFileWhole) {
  Write("<root old=\"1\" />\n");
  objptr_t<IStorage> storage;
  ASSERT_EQ(sOk, Open(false, &storage));
  // The 8192-byte value makes the document larger than the 4096-byte file size limit set below.
  variant_t v = WStr(std::string(8192, 'x'));
  ASSERT_EQ(sOk, storage->SetValue("big", &v, nullptr));

  // A file size limit makes the write fail part way.
  struct rlimit saved;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; with it ignored,
  // the write fails with an error instead, which Flush must report.
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  // Only the soft limit is lowered, so it can be raised back to the saved value.
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
  const result_t r = storage->Flush();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(Failed(r));
  // The failed flush leaves the original content and no temporary file behind.
  EXPECT_EQ("<root old=\"1\" />\n", Content());
  EXPECT_EQ(std::vector<std::string>{"pstor.xml"}, Files());
  storage.reset();  // still dirty: the release writes it now
  EXPECT_NE(std::string::npos, Content().find("big=\"xxxx"));
}

TEST_F(XmlFileTest, ReadOnlyFileIsNeverWritten) {
  Write("<root a=\"1\"/>");
  objptr_t<IStorage> storage;
  ASSERT_EQ(sOk, Open(true, &storage));
  variant_t v = I32(2);
  ASSERT_EQ(sOk, storage->SetValue("a", &v, nullptr));
  EXPECT_EQ("2", Read(storage.get(), "a"));
  // Flush succeeds but writes nothing, and the release writes nothing either.
  EXPECT_EQ(sOk, storage->Flush());
  storage.reset();
  EXPECT_EQ("<root a=\"1\"/>", Content());

  Write("<root");
  // An unparsable existing file fails with eMediaError even when writable, instead of being
  // replaced by a new document.
  EXPECT_EQ(eMediaError, Open(false, &storage));
}

TEST_F(XmlStorageTest, StoragesWithoutATargetCannotFlush) {
  string_t printed;
  objptr_t<IStorage> storage;
  // With no target, the root name "0top" is mapped like any node name, and Flush has nowhere to
  // write, so it fails with eFail.
  ASSERT_EQ(sOk, factory2->CreateEmptyXmlStorage(nullptr, string_t("0top"), storage.receive()));
  EXPECT_EQ("item_0top", NameOf(storage.get()));
  EXPECT_EQ(eFail, storage->Flush());
  EXPECT_EQ(eInvalidArgument, factory2->CreateEmptyXmlStorage(nullptr, string_t("a b"), storage.receive()));
}

TEST_F(XmlStorageTest, ModuleServesTheStorageClasses) {
  const struct {
    clsid_t clsid;
    iid_t iid;
  } classes[] = {
      {kXmlStorageFactoryClsid, IXmlStorageFactory::IID},
      {kXmlStorageFactory2Clsid, IXmlStorageFactory2::IID},
      {kValuesFreeStorageAdapterFactoryClsid, IValuesFreeStorageAdapterFactory::IID},
  };
  for (const auto& c : classes) {
    objptr_t<IObject> object;
    // Each class id is created through the module with the interface id it serves.
    EXPECT_EQ(sOk, ModuleCreateInstance(&services.locator, c.clsid, c.iid, object.receive_void())) << std::hex << c.clsid;
    EXPECT_TRUE(object);
  }
}

TEST_F(XmlStorageTest, StorageWithoutAnAllocatorIsNotMade) {
  services.locator.allocator = nullptr;  // the factory already holds its own
  objptr_t<IStorage> storage;
  // Making the storage needs an allocator from the locator; with none it gives eNotFound and no
  // object.
  EXPECT_EQ(eNotFound, factory1->CreateXmlStorageFromText("<a/>", storage.receive()));
  EXPECT_FALSE(storage);
}

}  // namespace
}  // namespace testing
}  // namespace yla

namespace yla {
namespace testing {
namespace {

// Returns "!" when GetNodeName fails; otherwise it checks that opening the same index gives a node
// of that name, so name listing and open-by-index agree.
std::string ChildNameAt(IStorage* node, uint32_t index) {
  char buffer[64];
  uint32_t size = sizeof buffer;
  const result_t r = node->GetNodeName(index, buffer, &size);
  if (Failed(r)) return "!";
  objptr_t<IStorage> child;
  EXPECT_EQ(sOk, node->OpenNodeByIndex(index, child.receive()));
  EXPECT_EQ(std::string(buffer, size), NameOf(child.get()));
  return std::string(buffer, size);
}

// Reaching children by index remembers where it was; every change of the
// children, made through this or another node object, must be seen at once.
TEST_F(XmlStorageTest, ChildByIndexSeesEveryChangeOfTheChildren) {
  string_t printed;
  // The children of p are a, text, b, a comment and c; only elements count, so indexes 0, 1 and 2
  // are a, b and c.
  objptr_t<IStorage> root = Parsed(printed, "<root><p><a/>text<b/><!-- c --><c/></p></root>");
  objptr_t<IStorage> p, other;
  ASSERT_EQ(sOk, root->OpenNode("p", p.receive()));
  ASSERT_EQ(sOk, root->OpenNode("p", other.receive()));

  EXPECT_EQ("a", ChildNameAt(p.get(), 0));
  EXPECT_EQ("c", ChildNameAt(p.get(), 2));
  EXPECT_EQ("b", ChildNameAt(p.get(), 1));  // backwards
  EXPECT_EQ("!", ChildNameAt(p.get(), 3));
  EXPECT_EQ("c", ChildNameAt(p.get(), 2));

  objptr_t<IStorage> added;
  ASSERT_EQ(sOk, other->CreateNode("d", added.receive()));
  // A child added through `other` is seen at once through `p`, at index 3.
  EXPECT_EQ("d", ChildNameAt(p.get(), 3));

  ASSERT_EQ(sOk, other->DeleteNode("b"));  // the one before the remembered position
  // With b, before the remembered position, deleted, c moves down to 1 and d to 2.
  EXPECT_EQ("c", ChildNameAt(p.get(), 1));
  EXPECT_EQ("d", ChildNameAt(p.get(), 2));
  EXPECT_EQ("!", ChildNameAt(p.get(), 3));

  ASSERT_EQ(sOk, other->DeleteNode("d"));  // the remembered one itself
  // With d gone, index 2 is past the end.
  EXPECT_EQ("!", ChildNameAt(p.get(), 2));
  EXPECT_EQ("c", ChildNameAt(p.get(), 1));

  // Text set as the unnamed value moves among the children but is no element.
  variant_t text = WStr("t");
  ASSERT_EQ(sOk, other->SetValue("", &text, nullptr));
  // The text set through `other` is no element, so the indexes and the count of 2 stay the same.
  EXPECT_EQ("a", ChildNameAt(p.get(), 0));
  EXPECT_EQ("c", ChildNameAt(p.get(), 1));
  uint32_t count = 0;
  ASSERT_EQ(sOk, p->GetNodeCount(&count));
  EXPECT_EQ(2u, count);
}

}  // namespace
}  // namespace testing
}  // namespace yla

namespace yla {
namespace testing {
namespace {

// `<tag a0='0' a1='1' .../>` with `count` attributes.
std::string ElementWithAttributes(const char* tag, int count) {
  // For example, ("x", 2) gives "<x a0='0' a1='1'/>".
  std::string text = std::string("<") + tag;
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  return text + "/>";
}

std::string Repeat(const std::string& s, uint32_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (uint32_t i = 0; i < n; ++i) out += s;
  return out;
}

// The load's failure as "<result> <kind> <line>:<column> <message>".
std::string Refusal(IXmlStorageFactory2* factory, const std::string& bytes) {
  string_t text(bytes.data(), static_cast<uint32_t>(bytes.size()));
  objptr_t<IIO> io = objptr_t<IIO>::adopt(ReadOnlyMemoryIO::Create(text));
  XmlParseErrorInfo info;
  objptr_t<IStorage> storage;
  const result_t r = factory->CreateXmlStorageFromIOWithErrorInfo(io.get(), true, storage.receive(), &info);
  std::ostringstream out;
  out << std::hex << static_cast<uint32_t>(r) << std::dec << " " << info.code << " " << info.line << ":"
      << info.column << " " << Narrow(info.message);
  return out.str();
}

bool ReadsBack(IXmlStorageFactory2* factory, const std::string& text) {
  // A successful load gives exactly this line: result 0, kind 0, position 0:0 and no message.
  return Refusal(factory, text) == "0 0 0:0 ";
}

using XmlBoundsTest = StorageTest;

TEST_F(XmlBoundsTest, AnElementAtTheAttributeBoundIsReadWhole) {
  objptr_t<IStorage> root = FromText(ElementWithAttributes("root", 256));
  ASSERT_TRUE(root);
  uint32_t count = 0;
  ASSERT_EQ(sOk, root->GetValueCount(&count));
  EXPECT_EQ(256u, count);
  // All 256 attributes are read both by index and by name, in order.
  for (int i = 0; i < 256; ++i) {
    variant_t v;
    ASSERT_EQ(sOk, root->GetValueByIndex(static_cast<uint32_t>(i), &v, nullptr));
    EXPECT_EQ(std::to_string(i), Narrow(v.wstr()));
    EXPECT_EQ(std::to_string(i), Read(root.get(), ("a" + std::to_string(i)).c_str()));
  }
  // Stepping down by 7 from 255 reads later attributes before earlier ones, so name lookup must
  // also work backwards.
  for (int i = 255; i >= 0; i -= 7) EXPECT_EQ(std::to_string(i), Read(root.get(), ("a" + std::to_string(i)).c_str()));
}

// Refused before the parser runs, with the element that passes the bound.
TEST_F(XmlBoundsTest, DocumentsPastABoundAreRefusedUnparsed) {
  const struct {
    const char* what;
    std::string text;
    std::string refusal;
  } cases[] = {
      {"one attribute past the bound", "<root>\n  " + ElementWithAttributes("x", 257) + "</root>",
       "80000059 1 2:3 Too many attributes in one element."},
      {"a hundred thousand attributes", ElementWithAttributes("root", 100000),
       "80000059 1 1:1 Too many attributes in one element."},
      {"one element past the bound", "<root>" + Repeat("<a/>", 1u << 20) + "</root>",
       "80000059 1 1:" + std::to_string(7 + ((1u << 20) - 1) * 4) + " Too many elements in the document."},
      {"nesting keeps its own error", Repeat("<x>", 5000),
       "80000059 12 1:" + std::to_string(1 + 4096 * 3) + " Nesting level too deep."},
  };
  // Each position points at the element that passes a bound: "x" at 2:3 after "<root>\n  "; the
  // root itself at 1:1; and, with "<root>" taking columns 1 to 6 and each "<a/>" four, the last of
  // 2^20 children at 7 + (2^20 - 1) * 4, the root making it one element too many. 5000 unclosed
  // "<x>" report nesting at the 4097th tag, column 1 + 4096 * 3 = 12289.
  for (const auto& c : cases) EXPECT_EQ(c.refusal, Refusal(factory2.get(), c.text)) << c.what;
}

// The names and texts of a node's values, in order.
std::vector<std::pair<std::string, std::string>> ValuesOf(IStorage* node) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& name : ValueNames(node)) {
    variant_t v;
    // values.size() is the index of the name being handled, so each name is paired with the value
    // at the same position.
    EXPECT_EQ(sOk, node->GetValueByIndex(static_cast<uint32_t>(values.size()), &v, nullptr));
    values.emplace_back(name, Narrow(v.wstr()));
  }
  return values;
}

// A node takes any number of values; every element of the printed document
// stays within the attribute bound, so all of it reads back, in order.
TEST_F(XmlBoundsTest, ValuesPastTheAttributeBoundAreStoredAndReadBack) {
  // 257 is one past the attribute bound; 5000 is many times past it.
  for (const int count : {257, 5000}) {
    SCOPED_TRACE(count);
    string_t printed;
    objptr_t<IStorage> root = OverText(printed);
    objptr_t<IStorage> node;
    ASSERT_EQ(sOk, root->CreateNode("numbers", node.receive()));
    variant_t text = WStr("unnamed");
    ASSERT_EQ(sOk, node->SetValue("", &text, nullptr));
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < count; ++i) {
      const std::string name = "v" + std::to_string(i);
      variant_t v = I32(i);
      ASSERT_EQ(sOk, node->SetValue(name.c_str(), &v, nullptr)) << i;
      expected.emplace_back(name, std::to_string(i));
    }
    // One changed in place, one removed from the first element, one added: it goes last.
    variant_t changed = I32(1000000);
    ASSERT_EQ(sOk, node->SetValue(expected.back().first.c_str(), &changed, nullptr));
    expected.back().second = "1000000";
    variant_t empty;
    ASSERT_EQ(sOk, node->SetValue("v7", &empty, nullptr));
    expected.erase(expected.begin() + 7);
    variant_t added = I32(7);
    ASSERT_EQ(sOk, node->SetValue("v7", &added, nullptr));
    expected.emplace_back("v7", "7");
    EXPECT_EQ(expected, ValuesOf(node.get()));

    const std::string document = Printed(root.get(), printed);
    ASSERT_TRUE(ReadsBack(factory2.get(), document));
    objptr_t<IStorage> again = FromText(document);
    ASSERT_TRUE(again);
    objptr_t<IStorage> read;
    ASSERT_EQ(sOk, again->OpenNode("numbers", read.receive()));
    EXPECT_EQ(expected, ValuesOf(read.get()));
    // A value from the middle is also read by name after the reload.
    EXPECT_EQ(std::to_string(count / 2), Read(read.get(), ("v" + std::to_string(count / 2)).c_str()));
    EXPECT_EQ("unnamed", Read(read.get(), ""));
    // nodes starts at 1, so the check shows GetNodeCount wrote 0: the extra elements that carry
    // the values are not listed as children.
    uint32_t nodes = 1;
    EXPECT_EQ(sOk, read->GetNodeCount(&nodes));
    EXPECT_EQ(0u, nodes) << "the continuations are no nodes";
  }
}

// The storage never writes a document that it would refuse to read back.
TEST_F(XmlBoundsTest, ChangesStopAtTheBounds) {
  string_t printed;
  objptr_t<IStorage> root = OverText(printed);

  // Nesting, in a document without a target: printed, it would be mostly indent.
  objptr_t<IStorage> deep;
  ASSERT_EQ(sOk, factory2->CreateEmptyXmlStorage(nullptr, string_t("root"), deep.receive()));
  objptr_t<IStorage> node = deep;
  for (int level = 2; level <= 4096; ++level) {  // the root is level 1
    objptr_t<IStorage> child;
    ASSERT_EQ(sOk, node->CreateNode("n", child.receive())) << level;
    node = child;
  }
  objptr_t<IStorage> tooDeep;
  // The 4097th level is refused with eMoreThan and no object comes back, so a tree deeper than
  // loading accepts is never built.
  EXPECT_EQ(eMoreThan, node->CreateNode("n", tooDeep.receive()));
  EXPECT_FALSE(tooDeep);
}

// A root over `text` that keeps the given limits; Flush prints into `printed`.
objptr_t<IStorage> Limited(IServiceLocator* locator, string_t& printed, const std::string& text,
                           const xml::ShapeLimits& limits) {
  // `printed` starts as `text` and backs the IO, so a later Flush prints over it.
  printed.assign(text.data(), static_cast<uint32_t>(text.size()));
  objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(printed));
  XmlStorage* storage = XmlStorage::NewRoot(locator, limits);
  objptr_t<IStorage> held = objptr_t<IStorage>::adopt(static_cast<IStorage*>(storage));
  XmlParseErrorInfo info;
  storage->LoadFromStreamOrCreate(io.get(), "root", false, &info);
  return held;
}

// The count of elements is taken at the first one added and kept through
// additions and removals of whole subtrees.
TEST_F(XmlBoundsTest, ElementsAddedStopAtTheBoundAndRemovedOnesMakeRoom) {
  // With these limits the document holds at most 8 elements: the text has root, first, a, b and
  // three x, seven in all, so y fits and z does not.
  const xml::ShapeLimits limits{8, 16, 8};
  string_t printed;
  objptr_t<IStorage> root =
      Limited(&services.locator, printed, "<root><first><a/><b/></first><x/><x/><x/></root>", limits);
  objptr_t<IStorage> added;
  ASSERT_EQ(sOk, root->CreateNode("y", added.receive()));
  EXPECT_EQ(eMoreThan, root->CreateNode("z", added.receive()));
  ASSERT_EQ(sOk, root->DeleteNode("first"));  // three elements go
  // Five are left, so z1 to z3 bring the count back to 8 and z4 is refused.
  for (const char* name : {"z1", "z2", "z3"}) EXPECT_EQ(sOk, root->CreateNode(name, added.receive())) << name;
  EXPECT_EQ(eMoreThan, root->CreateNode("z4", added.receive()));
  // Index 0 is now the first x, since "first" is gone; removing it makes room for z4 alone.
  ASSERT_EQ(sOk, static_cast<XmlStorage*>(root.get())->DeleteNodeByIndex(0));
  EXPECT_EQ(sOk, root->CreateNode("z4", added.receive()));
  EXPECT_EQ(eMoreThan, root->CreateNode("z5", added.receive()));
  const std::string full = Printed(root.get(), printed);
  string_t again;
  EXPECT_TRUE(Limited(&services.locator, again, full, limits));

  // A new document starts counting at its root element.
  objptr_t<IStorage> fresh = Limited(&services.locator, printed, "", limits);
  // The root counts as 1, so 7 children reach the bound and the 8th child is refused.
  for (int i = 1; i < 8; ++i) ASSERT_EQ(sOk, fresh->CreateNode("n", added.receive())) << i;
  EXPECT_EQ(eMoreThan, fresh->CreateNode("n", added.receive()));
}

// Values reached by index or name remember where they were; every change of
// the attributes, made through this or another node object, must be seen.
TEST_F(XmlBoundsTest, ValuesByIndexAndNameSeeEveryChangeOfTheAttributes) {
  string_t printed;
  objptr_t<IStorage> root = Parsed(printed, "<root><p a='1' b='2' c='3' d='4'/></root>");
  objptr_t<IStorage> p, other;
  ASSERT_EQ(sOk, root->OpenNode("p", p.receive()));
  ASSERT_EQ(sOk, root->OpenNode("p", other.receive()));
  auto at = [&](uint32_t index) {
    variant_t v;
    if (Failed(p->GetValueByIndex(index, &v, nullptr))) return std::string("!");
    char name[16];
    uint32_t size = sizeof name;
    EXPECT_EQ(sOk, p->GetValueName(index, name, &size));
    return std::string(name, size) + "=" + Narrow(v.wstr());
  };
  EXPECT_EQ("c=3", at(2));
  EXPECT_EQ("a=1", at(0));  // backwards
  EXPECT_EQ("d=4", at(3));
  EXPECT_EQ("!", at(4));
  // Name lookups in any order find the right value; a missing name reads as "!" and a result code.
  EXPECT_EQ("3", Read(p.get(), "c"));  // out of order by name
  EXPECT_EQ("4", Read(p.get(), "d"));
  EXPECT_EQ("1", Read(p.get(), "a"));
  EXPECT_EQ("!2147549442", Read(p.get(), "e"));

  variant_t empty, five = I32(5);
  ASSERT_EQ(sOk, other->SetValue("c", &empty, nullptr));  // the one after the remembered one
  EXPECT_EQ("!2147549442", Read(p.get(), "c"));
  // With c gone, d moves from index 3 to 2.
  EXPECT_EQ("d=4", at(2));
  ASSERT_EQ(sOk, other->SetValue("d", &empty, nullptr));  // the remembered one itself
  EXPECT_EQ("!", at(2));
  EXPECT_EQ("!2147549442", Read(p.get(), "d"));
  ASSERT_EQ(sOk, other->SetValue("e", &five, nullptr));
  // The added e goes to the end, now index 2.
  EXPECT_EQ("e=5", at(2));
  EXPECT_EQ("5", Read(p.get(), "e"));
  EXPECT_EQ("2", Read(p.get(), "b"));

  objptr_t<IStoragePositionInfo> position;
  ASSERT_EQ(sOk, p->QueryInterface(IStoragePositionInfo::IID, position.receive_void()));
  int32_t line = 0, column = 0;
  ASSERT_EQ(sOk, position->GetValuePosition("b", &line, &column));
  EXPECT_EQ(1, line);
  // b's name starts at column 16: "<root>" takes 6 columns, "<p" 2 and " a='1' " 7 more.
  EXPECT_EQ(16, column);
  // A removed attribute has no position.
  EXPECT_EQ(eNotFound, position->GetValuePosition("c", &line, &column));
}

}  // namespace
}  // namespace testing
}  // namespace yla
