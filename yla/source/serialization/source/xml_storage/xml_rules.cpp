#include "xml_rules.h"

#include <cstring>

#include "yla/rtl/exceptions/exceptions.h"

namespace yla {
namespace xml {

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsTagByte(unsigned char c) {
  return c >= 0x80 || IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == ':' || c == '-' || c == '.';
}

// Skips to just past `terminator`, or to the NUL.
const char* SkipPast(const char* p, const char* terminator) {
  const char* found = std::strstr(p, terminator);
  return found ? found + std::strlen(terminator) : p + std::strlen(p);
}

void PositionOf(const char* text, const char* at, int32_t* line, int32_t* column) {
  int32_t l = 1;
  const char* lineStart = text;
  for (const char* p = text; p < at; ++p)
    if (*p == '\n') {
      ++l;
      lineStart = p + 1;
    }
  *line = l;
  *column = static_cast<int32_t>(at - lineStart) + 1;
}

}  // namespace

std::string XmlTagName(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (!IsTagByte(*p))
      YLA_THROW(InvalidArgumentException, eInvalidArgument, u"Invalid character in xml tag name");
  if (IsAsciiLetter(static_cast<unsigned char>(name[0]))) return name;
  return std::string("item_") + name;
}

result_t NameBufferCopy(const char* name, uint32_t length, char* buffer, uint32_t* size) {
  if (!size) return eInvalidArgument;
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

// Follows the parser's own reading of markup: comments, CDATA, declarations and
// other "<!"/"<?" constructs do not nest; quoted attribute values may hold '>'.
bool CheckNestingDepth(const char* text, uint32_t maxDepth, int32_t* line, int32_t* column) {
  uint32_t depth = 0;
  const char* p = text;
  while (*p) {
    if (*p != '<') {
      ++p;
      continue;
    }
    const char* tag = p;
    if (std::strncmp(p, "<!--", 4) == 0) {
      p = SkipPast(p + 4, "-->");
    } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
      p = SkipPast(p + 9, "]]>");
    } else if (p[1] == '?' || p[1] == '!') {
      p = SkipPast(p + 2, ">");
    } else if (p[1] == '/') {
      if (depth > 0) --depth;
      p = SkipPast(p + 2, ">");
    } else if (IsAsciiLetter(static_cast<unsigned char>(p[1])) || p[1] == '_' ||
               static_cast<unsigned char>(p[1]) >= 0x80) {
      // An element start: find its end, honouring quoted values.
      ++p;
      char quote = 0;
      bool selfClosing = false;
      for (; *p; ++p) {
        if (quote) {
          if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
          quote = *p;
        } else if (*p == '>') {
          selfClosing = p[-1] == '/';
          ++p;
          break;
        }
      }
      if (!selfClosing) {
        if (++depth > maxDepth) {
          PositionOf(text, tag, line, column);
          return false;
        }
      }
    } else {
      ++p;
    }
  }
  return true;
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
  if (!parserText) return 1;
  for (const auto& k : kKinds)
    if (std::strcmp(k.text, parserText) == 0) return k.kind;
  return 1;
}

}  // namespace xml
}  // namespace yla
