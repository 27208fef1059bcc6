/*
 * Formats the range-based I/O exceptions and checks constructor arguments. Text is written
 * straight from the borrowed ranges, with no copy; for example, message "cannot open", file
 * "a.xml" and code 2 print as "cannot open in file a.xml with error 2".
 */
#include "exceptions/exceptions.h"

#include <cstring>

CharRange::CharRange(const char* text)
    : begin(text), end(text ? text + std::strlen(text) : text)
{
}

namespace {

// The range's characters up to the first NUL or the range's end.
void writeRange(std::ostream& out, const CharRange& range)
{
    if (!range.begin)
        return;
    for (const char* p = range.begin; p != range.end && *p != '\0'; ++p)
        out.put(*p);
}

} // namespace

void IORangeException::print(std::ostream& out) const
{
    writeRange(out, message);
    out << " in file ";
    writeRange(out, fileName);
}

void IORangeExceptionWithErrorCode::print(std::ostream& out) const
{
    IORangeException::print(out);
    out << " with error " << errorCode;
}

void checkArgumentNotNull(const void* pointer, const char* name)
{
    if (!pointer)
        throw ArgumentException(name ? name : "");
}
