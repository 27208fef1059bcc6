#include "services/common/host_failures.h"

#include <new>
#include <string>

#include "yla/rtl/object/objptr.h"
#include "yla/rtl/types/vector.h"

#include "locator/service_locator.h"

namespace larkspan {
namespace services {

using namespace yla;

result_t HostResultFromCurrentException() noexcept {
  try {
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
    head += function ? function : "";
    head += "() ";
    TraceCurrentException(tracer, 300, head.c_str());
  } catch (...) {
    // Tracing failed (memory); the result below still carries the failure.
  }
  return HostResultFromCurrentException();
}

result_t TraceFailedCallToLocator(IServiceLocator* locator, const char* prefix, const char* function) noexcept {
  objptr_t<ITracer> tracer;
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
  return yla_helpers::AddServiceHolder(locator, clsid, &ids, object, clsid);
}

}  // namespace services
}  // namespace larkspan
