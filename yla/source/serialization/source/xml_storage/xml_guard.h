#pragma once
// What the XML parser will build from a text, learned before it runs, and the
// padded copy of a text that the parser may safely step past the end of.
#include <cstddef>
#include <cstdint>
#include <string>

namespace yla {
namespace xml {

// How far a text may go before it is refused unparsed.
struct ShapeLimits {
  uint32_t depth;       // element nesting
  uint32_t attributes;  // attributes of one element
  uint32_t elements;    // elements of the whole document
};

// What TinyXML's parser builds from a text, counted until a limit is passed.
struct Shape {
  uint32_t depth = 0;       // deepest element nesting
  uint32_t attributes = 0;  // most attributes the parser reads into one element
  uint32_t elements = 0;    // elements the parser makes
};

// The shape of the NUL-terminated, padded text as TinyXML's parser reads it,
// including the encoding it detects. Never less than what the parser builds,
// so a text that would pass a limit always shows above it here; the walk stops
// at the first element that passes one (then `*at`, when given, is its '<').
Shape MeasureShape(const char* text, const ShapeLimits& limits, const char** at);

enum class ShapeFault { kNone, kDepth, kAttributes, kElements };

// The first limit the padded text passes, with the 1-based line and column of
// the element that passes it. Costs time linear in the text.
ShapeFault CheckShape(const char* text, const ShapeLimits& limits, int32_t* line, int32_t* column);

// The deepest element nesting of the padded text, counted up to limit + 1.
uint32_t NestingDepth(const char* text, uint32_t limit);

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
