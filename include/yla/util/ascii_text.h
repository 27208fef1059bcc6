#pragma once
// Case folding of protocol texts (schemes, host names, header names), which
// are ASCII whatever the locale says.
#include <string>

namespace yla {

inline std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace yla
