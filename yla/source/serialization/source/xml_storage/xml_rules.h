#pragma once
// Small rules shared by the XML storage and the values-free adapter.
#include <cstdint>
#include <string>

#include "xml_guard.h"
#include "yla/rtl/result/result.h"

namespace yla {
namespace xml {

// Deeper documents are refused before TinyXML sees them: its parser recurses
// once per level and would run out of stack first.
constexpr uint32_t kMaxNestingDepth = 4096;
constexpr int32_t kNestingErrorKind = 12;
constexpr const char* kNestingErrorText = "Nesting level too deep.";

// The parser looks up every new attribute among the element's earlier ones,
// so its time grows with the square of an element's attributes: the bound
// keeps that a small constant per attribute. It bounds an element, not a node:
// the values of a node past it go on in child elements of their own (below).
constexpr uint32_t kMaxAttributes = 256;
// The tag of an element that carries more values of its parent's node, each
// with at most kMaxAttributes, in order after the parent's own. No storage name
// maps to it (names that do not start with a letter get "item_" in front), and
// storage operations never show it as a node.
constexpr const char* kMoreValuesTag = "_values";
constexpr const char* kAttributesErrorText = "Too many attributes in one element.";
// Each element costs the parser a few hundred bytes however short its text:
// the bound keeps a document within a known memory. An update index of a
// million entries still fits.
constexpr uint32_t kMaxElements = 1u << 20;
constexpr const char* kElementsErrorText = "Too many elements in the document.";

// The limits every document read or written by the storage keeps.
constexpr ShapeLimits kShapeLimits{kMaxNestingDepth, kMaxAttributes, kMaxElements};

// The XML name for a storage name: bytes must be letters, digits, '_', ':',
// '-', '.' or have the top bit set (else InvalidArgumentException with
// eInvalidArgument); a name not starting with a letter gets "item_" in front.
// `name` must not be empty.
std::string XmlTagName(const char* name);

// The same rule for a lookup: no copy of a name that starts with a letter.
class TagName {
 public:
  explicit TagName(const char* name);
  const char* c_str() const { return m_prefixed.empty() ? m_name : m_prefixed.c_str(); }

 private:
  const char* m_name;
  std::string m_prefixed;
};

// Name-buffer convention of the storage interface.
result_t NameBufferCopy(const char* name, uint32_t length, char* buffer, uint32_t* size);

// Parse error kind for TinyXML's error text (1 for texts we do not know).
int32_t ParseErrorKind(const char* parserText);

}  // namespace xml
}  // namespace yla
