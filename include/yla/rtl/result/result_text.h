#pragma once
// English texts of result codes and the mapping from POSIX errno values.
#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

// A new UTF-16 string without an allocator. Unknown facility-1 codes give
// "Unknown platform result code", any other unknown code "Unknown result code".
wstring_t ResultCodeToText(result_t code);

// 0 for 0, a general or platform code where one exists, 0x8006xxxx for other
// values below 0x10000 and 0x80010100 above.
result_t ResultFromErrno(int error);

}  // namespace yla
