#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <tinyxml.h>

#include "../xml_guard.h"
#include "../xml_rules.h"
#include "storage_test_support.h"

namespace yla {
namespace testing {
namespace {

uint32_t GuardDepth(const std::string& text) {
  const xml::PaddedText padded(text.data(), text.size());
  return xml::NestingDepth(padded.get(), 1000);
}

// What TinyXML itself made: the parser links every element it starts, also
// when it fails inside it, so the partial document shows its recursion.
xml::Shape ParsedShape(const TiXmlNode* node, uint32_t level, xml::Shape shape) {
  for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
    ++shape.elements;
    if (level + 1 > shape.depth) shape.depth = level + 1;
    uint32_t attributes = 0;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++attributes;
    if (attributes > shape.attributes) shape.attributes = attributes;
    shape = ParsedShape(e, level + 1, shape);
  }
  return shape;
}

xml::Shape ParserShape(const std::string& text) {
  const xml::PaddedText padded(text.data(), text.size());
  TiXmlDocument document;
  document.Parse(padded.get(), nullptr, TIXML_DEFAULT_ENCODING);
  return ParsedShape(&document, 0, xml::Shape());
}

uint32_t ParserDepth(const std::string& text) { return ParserShape(text).depth; }

xml::Shape GuardShape(const std::string& text) {
  const xml::PaddedText padded(text.data(), text.size());
  return xml::MeasureShape(padded.get(), xml::ShapeLimits{1000, 1000, 1000000}, nullptr);
}

xml::ShapeFault Check(const std::string& text, const xml::ShapeLimits& limits, int32_t* line = nullptr,
                      int32_t* column = nullptr) {
  const xml::PaddedText padded(text.data(), text.size());
  int32_t l = 0, c = 0;
  const xml::ShapeFault fault = xml::CheckShape(padded.get(), limits, &l, &c);
  if (line) *line = l;
  if (column) *column = c;
  return fault;
}

// ` a0='0' a1='1' ...`: `count` attributes with distinct names.
std::string Attributes(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Each text is read by the guard and by the parser; they must agree on the depth.
TEST(XmlNestingGuard, CountsExactlyWhatTheParserNests) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"plain", "<a><b><c/></b></a>"},
      {"siblings do not add up", "<r>" + Repeat("<x/>", 50) + Repeat("<y></y>", 50) + "</r>"},
      {"0x7f is a name byte to the parser", Repeat("<\x7f>", 30)},
      {"names starting above 0x7f", Repeat("<\xc3\xa9>", 30)},
      {"underscore names", Repeat("<_>", 30)},
      {"'>' inside quoted values", Repeat("<x a='>' b=\"/>\">", 20)},
      {"tags inside comments", "<r><!-- <a><b><c> --><d/></r>"},
      {"tags inside CDATA", "<r><![CDATA[<a><b><c>]]><d><e/></d></r>"},
      {"doctype and processing instruction", "<!DOCTYPE r [ <!ELEMENT r ANY> ]><?pi <a><b>?><r><s/></r>"},
      {"end tag with a longer name stops the parser", "<a><ab></ab></a>" + Repeat("<z>", 9)},
      {"mismatched end tag stops the parser", "<a></b>" + Repeat("<z>", 9)},
      {"blank before the name is not an element", "<r>< a><b><c>"},
      {"text with entities", "<r>&amp;&#x41;&#65;<a><b/></a></r>"},
      {"bad entity stops the parser", "<r>&#xZZ;" + Repeat("<a>", 5)},
      {"bare attribute values", "<a x=1 y=2><b z=3/></a>"},
      {"quote in a bare value stops the parser", "<a x=1\"" + Repeat("<b>", 5)},
      {"declaration with '>' in a quoted version", "<?xml version=\">\" ?><a><b/></a>"},
      // In UTF-8 a lead byte takes its following bytes with it, a quote included:
      // the parser reads on where a byte-wise scan would already be past the value.
      {"lead byte swallows a quote (UTF-8)",
       kUtf8Declaration + "<a b=\"\xe5\" c=\" d=\"x\">" + Repeat("<a>", 20)},
      {"lead byte swallows a quote (no declaration)", "<a b=\"\xe5\" c=\" d=\"x\">" + Repeat("<a>", 20)},
      {"lead byte swallows a quote (Latin-1)",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xe5\" c=\" d=\"x\">" + Repeat("<a>", 20)},
      {"byte order mark", "\xef\xbb\xbf<a b=\"\xe5\" c=\" d=\"x\">" + Repeat("<a>", 20)},
      {"lead byte swallows '<' in text (UTF-8)", kUtf8Declaration + "<r>\xe5<a><b><c></c></b></a></r>"},
      {"text ends inside a character", kUtf8Declaration + "<a>\xe5"},
      {"name ends inside a character", kUtf8Declaration + "<a><\xf0"},
      {"value ends inside a character", kUtf8Declaration + "<a b=\"\xe5"},
      {"elements after the root", "<a/><b><c/></b>"},
      {"attributes of siblings do not add up", "<r>" + Repeat("<x" + Attributes(7) + "/>", 20) + "</r>"},
      {"the widest element counts", "<r a='1'><x" + Attributes(40) + "><y" + Attributes(3) + "/></x></r>"},
      {"attributes with bare, quoted and spaced values", "<r a=1 b = '2' c\n=\n\"3\" d='>'/>"},
      {"attributes read up to where the parser stops", "<r" + Attributes(5) + " x=\"\xe5\" y='1'/>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParserDepth(c.text), GuardDepth(c.text)) << c.what;
    // Elements as many as the parser makes; attributes never fewer than it
    // reads into one element.
    const xml::Shape parsed = ParserShape(c.text), guarded = GuardShape(c.text);
    EXPECT_EQ(parsed.elements, guarded.elements) << c.what;
    EXPECT_LE(parsed.attributes, guarded.attributes) << c.what;
  }
}

// A repeated name stops the parser at the repeat; the guard counts on, which
// only ever errs on the side of refusing.
TEST(XmlShapeGuard, CountsAttributesUpToTheParsersLastLook) {
  const std::string text = "<r" + Attributes(10) + " a3='x'" + Attributes(5) + "/>";
  EXPECT_EQ(10u, ParserShape(text).attributes);
  EXPECT_EQ(16u, GuardShape(text).attributes);
  EXPECT_EQ(10u, ParserShape("<r" + Attributes(10) + "/>").attributes);
  EXPECT_EQ(10u, GuardShape("<r" + Attributes(10) + "/>").attributes);
}

// Each limit is met by a text right at it and passed by one more, wherever the
// text may hide what it holds; the fault names the element that passes.
TEST(XmlShapeGuard, RefusesTheFirstElementPastEachLimit) {
  const xml::ShapeLimits limits{8, 16, 32};
  const struct {
    const char* what;
    std::string text;
    xml::ShapeFault fault;
    int32_t line, column;
  } cases[] = {
      {"attributes at the bound", "<r" + Attributes(16) + "/>", xml::ShapeFault::kNone, 0, 0},
      {"one attribute more", "<r>\n <x" + Attributes(17) + "/></r>", xml::ShapeFault::kAttributes, 2, 2},
      {"unquoted '=' in text is no attribute", "<r>" + std::string(100, '=') + "</r>", xml::ShapeFault::kNone, 0, 0},
      {"'=' inside values is no attribute", "<r a='" + std::string(100, '=') + "'/>", xml::ShapeFault::kNone, 0, 0},
      {"elements at the bound", "<r>" + Repeat("<x/>", 31) + "</r>", xml::ShapeFault::kNone, 0, 0},
      {"one element more", "<r>" + Repeat("<x/>", 32) + "</r>", xml::ShapeFault::kElements, 1, 4 + 31 * 4},
      {"elements after the root count", "<r/>" + Repeat("<x/>", 32), xml::ShapeFault::kElements, 1, 5 + 31 * 4},
      {"markup in comments and CDATA is no element",
       "<r><!--" + Repeat("<x/>", 40) + "--><![CDATA[" + Repeat("<x/>", 40) + "]]></r>", xml::ShapeFault::kNone, 0,
       0},
      {"depth at the bound", Repeat("<x>", 8), xml::ShapeFault::kNone, 0, 0},
      {"one level more", Repeat("<x>", 9), xml::ShapeFault::kDepth, 1, 25},
  };
  for (const auto& c : cases) {
    int32_t line = 0, column = 0;
    EXPECT_EQ(c.fault, Check(c.text, limits, &line, &column)) << c.what;
    EXPECT_EQ(c.line, line) << c.what;
    EXPECT_EQ(c.column, column) << c.what;
  }
}

// The largest file of the system stays inside the bounds: an update index of
// a million entries, each with up to ten attributes.
TEST(XmlShapeGuard, AMillionEntryIndexPasses) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<index format=\"1\">\n"
      "<file path=\"bases/a.dat\" size=\"1\" sha256=\"00\" comp=\"AVS\" lang=\"en\" kind=\"file\" app=\"a\" "
      "appver=\"1\" ver=\"1\" target=\"1\"/>\n";
  text += Repeat("<file/>", 999999) + "</index>\n";
  const xml::PaddedText padded(text.data(), text.size());
  const xml::Shape shape = xml::MeasureShape(padded.get(), xml::kShapeLimits, nullptr);
  EXPECT_EQ(1000001u, shape.elements);
  EXPECT_EQ(10u, shape.attributes);
  EXPECT_EQ(xml::ShapeFault::kNone, Check(text, xml::kShapeLimits));
}

// The depth a hostile file can reach is far beyond the parser's stack.
using XmlHostileTextTest = StorageTest;

TEST_F(XmlHostileTextTest, DeepDocumentsAreRefusedWithTheNestingError) {
  const std::string swallow = "<a b=\"\xe5\" c=\" d=\"x\">";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"0x7f names", Repeat("<\x7f>", 40000)},
      {"quote swallowed by a lead byte", kUtf8Declaration + Repeat(swallow, 40000)},
  };
  for (const auto& c : cases) {
    string_t text(c.text.data(), static_cast<uint32_t>(c.text.size()));
    objptr_t<IIO> io = objptr_t<IIO>::adopt(ReadOnlyMemoryIO::Create(text));
    XmlParseErrorInfo info;
    objptr_t<IStorage> storage;
    EXPECT_EQ(eMediaError, factory2->CreateXmlStorageFromIOWithErrorInfo(io.get(), true, storage.receive(), &info))
        << c.what;
    EXPECT_EQ(12, info.code) << c.what;
    EXPECT_EQ("Nesting level too deep.", Narrow(info.message)) << c.what;
  }
}

// A text whose terminating NUL is the last byte before an unreadable page.
class GuardedText {
 public:
  explicit GuardedText(const std::string& text) {
    m_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    m_size = ((text.size() + 1 + m_page - 1) / m_page + 1) * m_page;
    void* map = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(MAP_FAILED, map);
    m_map = static_cast<char*>(map);
    char* guard = m_map + m_size - m_page;
    EXPECT_EQ(0, ::mprotect(guard, m_page, PROT_NONE));
    m_text = guard - text.size() - 1;
    std::memcpy(m_text, text.data(), text.size());
    m_text[text.size()] = '\0';
  }
  ~GuardedText() { ::munmap(m_map, m_size); }
  const char* get() const { return m_text; }

 private:
  size_t m_page = 0;
  size_t m_size = 0;
  char* m_map = nullptr;
  char* m_text = nullptr;
};

// The parser reads a character by its lead byte; a text cut inside one must
// not make it read past the end (the next page would fault).
TEST_F(XmlHostileTextTest, TextEndingInsideACharacterIsNeverReadPastItsEnd) {
  const char* const endings[] = {"<a>\xe5", "<a>x\xf0", "<a>\xc3", "<a b=\"\xe5", "<a b='\xf4", "<a><\xe5",
                                 "<a><![CDATA[\xe5", "<a>&#x41;\xef", "<a>\xef\xbb"};
  for (const char* ending : endings) {
    for (const std::string& prefix : {kUtf8Declaration, std::string()}) {
      GuardedText text(prefix + ending);
      objptr_t<IStorage> storage;
      EXPECT_EQ(eMediaError, factory1->CreateXmlStorageFromText(text.get(), storage.receive())) << ending;
    }
  }
  // The reproducer as it was found: 42 bytes.
  GuardedText found(kUtf8Declaration + "<a>\xe5");
  ASSERT_EQ(42u, std::strlen(found.get()));
  objptr_t<IStorage> storage;
  EXPECT_EQ(eMediaError, factory1->CreateXmlStorageFromText(found.get(), storage.receive()));
}

}  // namespace
}  // namespace testing
}  // namespace yla
