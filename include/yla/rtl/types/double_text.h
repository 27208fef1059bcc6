#pragma once
// Doubles as text in the classic "C" locale, independent of the process locale.
#include <string>

namespace yla {

// Reads one double; leading blanks are skipped and trailing characters are
// ignored ("1.5abc" reads 1.5). `value` is left unchanged on failure.
bool ParseDouble(const std::string& text, double& value);

// Scientific notation with 16 digits after the point: 1.5000000000000000e+00.
std::string FormatDouble(double value);

}  // namespace yla
