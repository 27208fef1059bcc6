/*
 * Maps storage names to XML tag names, copies names into caller buffers and turns TinyXML's error
 * texts into parse error kinds. Tag bytes are checked one by one. A name that does not start with
 * an ASCII letter gets "item_" in front, so no storage name can ever map to the "_values"
 * continuation tag.
 */
#include "xml_rules.h"

#include <cstring>

#include "yla/rtl/exceptions/exceptions.h"

namespace yla {
namespace xml {

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes at 0x80 and above pass unchecked, so multi-byte UTF-8 characters in a name are kept as
// they are.
bool IsTagByte(unsigned char c) {
  return c >= 0x80 || IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == ':' || c == '-' || c == '.';
}

}  // namespace

namespace {

void CheckTagBytes(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (!IsTagByte(*p))
      YLA_THROW(InvalidArgumentException, eInvalidArgument, u"Invalid character in xml tag name");
}

}  // namespace

std::string XmlTagName(const char* name) {
  CheckTagBytes(name);
  // Example: "size" comes back as it is, while "2nd" and "_x" become "item_2nd" and "item__x".
  if (IsAsciiLetter(static_cast<unsigned char>(name[0]))) return name;
  return std::string("item_") + name;
}

// Only the pointer to `name` is kept when no prefix is needed, so the caller's string must outlive
// this TagName.
TagName::TagName(const char* name) : m_name(name) {
  CheckTagBytes(name);
  if (!IsAsciiLetter(static_cast<unsigned char>(name[0]))) m_prefixed = std::string("item_") + name;
}

result_t NameBufferCopy(const char* name, uint32_t length, char* buffer, uint32_t* size) {
  if (!size) return eInvalidArgument;
  // A null buffer asks for the size to allocate: the length plus one for the NUL.
  if (!buffer) {
    *size = length + 1;
    return sOk;
  }
  if (*size == 0) return sOk;
  if (*size < length + 1) return eBufferTooSmall;
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  *size = length;
  return sOk;
}

int32_t ParseErrorKind(const char* parserText) {
  static const struct {
    const char* text;
    int32_t kind;
  } kKinds[] = {
      {"No error", 0},
      {"Error", 1},
      {"Failed to open file", 1},
      {"Memory allocation failed.", 1},
      {"Error parsing Element.", 3},
      {"Failed to read Element name", 4},
      {"Error reading Element value.", 5},
      {"Error reading Attributes.", 6},
      {"Error: empty tag.", 7},
      {"Error reading end tag.", 8},
      {"Error parsing Unknown.", 1},
      {"Error parsing Comment.", 9},
      {"Error parsing Declaration.", 2},
      {"Error document empty.", 11},
      {"Error null (0) or unexpected EOF found in input stream.", 1},
      {"Error parsing CDATA.", 10},
      {kNestingErrorText, kNestingErrorKind},
  };
  // Texts are matched exactly; a null or unknown text gives 1.
  if (!parserText) return 1;
  for (const auto& k : kKinds)
    if (std::strcmp(k.text, parserText) == 0) return k.kind;
  return 1;
}

}  // namespace xml
}  // namespace yla
