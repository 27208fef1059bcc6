#include "yla/rtl/types/double_text.h"

#include <locale>
#include <sstream>

namespace yla {

namespace {
// Built when the library is loaded, so no call pays for a locale lookup.
const std::locale g_classicLocale("C");
}  // namespace

bool ParseDouble(const std::string& text, double& value) {
  std::istringstream in(text);
  in.imbue(g_classicLocale);
  double parsed = 0;
  in >> parsed;
  if (in.fail() || in.bad()) return false;
  value = parsed;
  return true;
}

std::string FormatDouble(double value) {
  std::ostringstream out;
  out.imbue(g_classicLocale);
  out.setf(std::ios::scientific, std::ios::floatfield);
  out.unsetf(std::ios::uppercase);
  out.precision(16);
  out << value;
  return out.str();
}

}  // namespace yla
