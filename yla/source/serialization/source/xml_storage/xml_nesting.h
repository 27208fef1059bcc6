#pragma once
// What the XML parser will nest, learned before it runs, and the padded copy
// of a text that the parser may safely step past the end of.
#include <cstddef>
#include <cstdint>
#include <string>

namespace yla {
namespace xml {

// The deepest element nesting TinyXML's parser reaches on the NUL-terminated
// text, counted up to limit + 1. Follows the parser's own reading, including
// the encoding it detects, so a text that the parser would nest deeper than
// the limit always shows a depth above it here. The text must be padded.
uint32_t NestingDepth(const char* text, uint32_t limit);

// False with the 1-based line and column of the first element nested deeper
// than maxDepth. The text must be padded.
bool CheckNestingDepth(const char* text, uint32_t maxDepth, int32_t* line, int32_t* column);

// The parser reads a multi-byte character by its lead byte alone, so a text
// ending inside one has it step up to three bytes past the terminating NUL.
constexpr size_t kTextPadding = 8;

// A copy of a text followed by kTextPadding NUL bytes.
class PaddedText {
 public:
  PaddedText(const char* text, size_t length);
  const char* get() const { return m_buffer.data(); }

 private:
  std::string m_buffer;
};

}  // namespace xml
}  // namespace yla
