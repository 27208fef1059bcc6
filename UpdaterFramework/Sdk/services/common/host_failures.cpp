/*
 * Turns failures into messages and result codes for the host's own services. It builds path
 * messages and reads system error texts, maps the exception being handled to a result code and
 * traces it, throws SystemException, and registers objects that already exist as services.
 * HostResultFromCurrentException and TraceFailedCall rethrow the current exception to classify it,
 * so they may only be called inside a catch block.
 */
#include "services/common/host_failures.h"

#include <cstring>
#include <new>
#include <string>

#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/vector.h"

#include "locator/service_locator.h"

namespace larkspan {
namespace services {

using namespace yla;

// "<what>: '<path>': <why>" for the start-up's failure.
std::u16string PathFailure(const char16_t* what, const wstring_t& path, const wstring_t& why) {
  // Example: what "Creating data directory failed", path "/opt/p/Data" and why "Permission denied"
  // give "Creating data directory failed: '/opt/p/Data': Permission denied".
  std::u16string text(what);
  text += u": '";
  text.append(path.data(), path.size());
  text += u"': ";
  text.append(why.data(), why.size());
  return text;
}

wstring_t ErrnoText(int error) {
  const char* text = std::strerror(error);
  wstring_t wide;
  // Each byte of the system text becomes one UTF-16 unit unchanged.
  for (const char* c = text; *c; ++c) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  return wide;
}

// The system's own text for an error number that the result table has no
// entry for (0x8006xxxx): "Unknown result code" tells nothing.
wstring_t ReasonText(result_t r) {
  // The low 16 bits of such a code are passed on as the errno.
  if ((static_cast<uint32_t>(r) & 0xffff0000u) == 0x80060000u) return ErrnoText(static_cast<int>(r & 0xffff));
  return ResultCodeToText(r);
}

result_t HostResultFromCurrentException() noexcept {
  try {
    // Rethrowing lets the catch clauses classify the exception; with no exception active, a bare
    // throw calls std::terminate.
    throw;
  } catch (const ResultCodeException& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  } catch (...) {
    return eFail;
  }
}

result_t TraceFailedCall(ITracer* tracer, const char* prefix, const char* function) noexcept {
  try {
    std::string head;
    if (prefix && *prefix) {
      head += prefix;
      head += '\t';
    }
    // With prefix "LaSp" and function "ResolveProxy" the head is "LaSp\tResolveProxy() ".
    head += function ? function : "";
    head += "() ";
    TraceCurrentException(tracer, 300, head.c_str());
  } catch (...) {
    // Tracing failed (memory); the result below still carries the failure.
  }
  // The code is worked out after tracing by rethrowing once more, so it is returned even when
  // tracing itself threw.
  return HostResultFromCurrentException();
}

result_t TraceFailedCallToLocator(IServiceLocator* locator, const char* prefix, const char* function) noexcept {
  objptr_t<ITracer> tracer;
  // With a null locator, or no tracer registered, the tracer stays empty and is passed on as null.
  if (locator) locator->GetInterface(ITracer::IID, 0, tracer.receive_void());
  return TraceFailedCall(tracer.get(), prefix, function);
}

void ThrowSystemException(const char* file, int32_t line, result_t code, const char16_t* message) {
  throw SystemException(file, line, code, message);
}

result_t RegisterReadyService(IServiceLocator* locator, clsid_t clsid, std::initializer_list<iid_t> iids,
                              IObject* object) {
  vector_t<uint32_t> ids;
  for (iid_t id : iids) ids.push_back(id);
  // The clsid serves both as the class id and as the service key.
  return yla_helpers::AddServiceHolder(locator, clsid, &ids, object, clsid);
}

}  // namespace services
}  // namespace larkspan
