#pragma once
// Typed values as JSON scalars and back: numbers as bare tokens, dates as
// calendar text, bytes as spaced hexadecimal.
#include <cstdint>

#include "json_document.h"
#include "yla/rtl/serialization/variant.h"

namespace yla {
namespace json {

// Sets the scalar's text and isString; eNotInitialized for types without a JSON text.
result_t JsonValueToText(const variant_t* value, JsonScalar* scalar);
// Converts the text to the type the value already has.
result_t JsonTextToValue(TextRange text, variant_t* value);
// Gives an empty value the type that the scalar's text suggests.
void JsonInferType(const JsonScalar* scalar, variant_t* value);

// "0a ff": two lower-case digits a byte, single blanks between.
void BytesToSpacedHex(const uint8_t* begin, const uint8_t* end, string_t& text);
// Pieces split at blanks; eUnexpected for a character that is not a hex digit.
result_t SpacedHexToBytes(TextRange text, byte_vector_t& bytes);

}  // namespace json
}  // namespace yla
