/*
 * Converts between the host's UTF-16 strings and UTF-8 std::string. Any failed conversion surfaces
 * as std::bad_alloc, so callers deal with one kind of exception.
 */
#include "component/host_text.h"

#include <new>

#include "yla/rtl/types/text_conversion.h"

namespace updater_module {

std::string ToUtf8(const yla::wstring_t& text) {
  yla::string_t out;
  if (yla::Failed(yla::Utf16ToUtf8(text.data(), text.data() + text.size(), out, 0))) throw std::bad_alloc();
  return std::string(out.data(), out.size());
}

yla::wstring_t FromUtf8(const std::string& text) {
  yla::wstring_t out;
  if (yla::Failed(yla::Utf8ToUtf16(text.data(), text.data() + text.size(), out, 0, yla::InvalidUtf8::kReplace)))
    throw std::bad_alloc();
  return out;
}

}  // namespace updater_module
