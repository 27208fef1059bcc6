#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <tinyxml.h>

#include "../xml_nesting.h"
#include "storage_test_support.h"

namespace yla {
namespace testing {
namespace {

// How deep TinyXML itself went: the parser links every element it starts,
// also when it fails inside it, so the partial document shows its recursion.
uint32_t ParsedDepth(const TiXmlNode* node) {
  uint32_t deepest = 0;
  for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const uint32_t d = 1 + ParsedDepth(e);
    if (d > deepest) deepest = d;
  }
  return deepest;
}

uint32_t GuardDepth(const std::string& text) {
  const xml::PaddedText padded(text.data(), text.size());
  return xml::NestingDepth(padded.get(), 1000);
}

uint32_t ParserDepth(const std::string& text) {
  const xml::PaddedText padded(text.data(), text.size());
  TiXmlDocument document;
  document.Parse(padded.get(), nullptr, TIXML_DEFAULT_ENCODING);
  return ParsedDepth(&document);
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParserDepth(c.text), GuardDepth(c.text)) << c.what;
  }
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
