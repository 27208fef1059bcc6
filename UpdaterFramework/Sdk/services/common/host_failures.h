#pragma once
// Failure helpers shared by the host's own services.
#include <initializer_list>
#include <string>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/basic_string.h"

namespace larkspan {
namespace services {

// Trace prefix of every line the programs' own code composes.
constexpr const char* kHostTracePrefix = "LaSp";

// Call inside a catch block. Writes one level-300 line: prefix, a tab, the
// function name, "() " and the exception; returns the code of a result-code
// exception, eOutOfMemory for std::bad_alloc and eFail for anything else.
yla::result_t TraceFailedCall(yla::ITracer* tracer, const char* prefix, const char* function) noexcept;
yla::result_t TraceFailedCallToLocator(yla::IServiceLocator* locator, const char* prefix, const char* function) noexcept;

// The result code of the exception being handled, mapped as above.
yla::result_t HostResultFromCurrentException() noexcept;

// "<what>: '<path>': <why>", for a start-up that fails on a file or folder.
std::u16string PathFailure(const char16_t* what, const yla::wstring_t& path, const yla::wstring_t& why);
// The system's text for an errno.
yla::wstring_t ErrnoText(int error);
// The result's text, or the system's for an errno the result table does not name.
yla::wstring_t ReasonText(yla::result_t r);

[[noreturn]] void ThrowSystemException(const char* file, int32_t line, yla::result_t code, const char16_t* message);

// Registers an object that already exists as a ready service under class id and
// key `clsid`. A locator without the controller registers nothing and gives 0;
// 1 means the key was already taken (the earlier holder stays).
yla::result_t RegisterReadyService(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                   std::initializer_list<yla::iid_t> iids, yla::IObject* object);

}  // namespace services
}  // namespace larkspan
