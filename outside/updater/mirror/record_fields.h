#pragma once
// The mirror's own record files (its state, the placement journal) are lines
// of tab-separated fields with decimal numbers among them.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace updater_module {

// The tab-separated fields of a line; more than `most` when there are more.
inline size_t Fields(std::string_view line, std::string_view* fields, size_t most) {
  size_t count = 0;
  for (;;) {
    if (count == most) return most + 1;
    const size_t tab = line.find('\t');
    fields[count++] = line.substr(0, tab);
    if (tab == std::string_view::npos) return count;
    line.remove_prefix(tab + 1);
  }
}

// Digits only, no sign, no leading space, and no more than 64 bits hold.
inline bool Number(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

}  // namespace updater_module
