#pragma once
// What the XML storage needs to know of a value besides its text form.
#include <cstdint>

#include "yla/rtl/result/result.h"

namespace yla {
struct variant_t;
namespace xml {

bool IsEmptyValue(const variant_t* value);
// TextToVariant, except that an empty value reads as a wide string.
result_t ReadStoredText(const char* text, uint32_t length, variant_t* value);

}  // namespace xml
}  // namespace yla
