#pragma once
// Small rules shared by the XML storage and the values-free adapter.
#include <cstdint>
#include <string>

#include "yla/rtl/result/result.h"

namespace yla {
namespace xml {

// Deeper documents are refused before TinyXML sees them: its parser recurses
// once per level and would run out of stack first.
constexpr uint32_t kMaxNestingDepth = 4096;
constexpr int32_t kNestingErrorKind = 12;
constexpr const char* kNestingErrorText = "Nesting level too deep.";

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
