/*
 * Builds transports by class id. MakeTransport constructs one of two classes, which starts with
 * one reference, hands out the asked-for face and then drops its own reference. CreateTransport
 * goes through MakeTransport for the ITransportInit face, runs Init, and only then asks for the
 * caller's face, so a caller never gets a transport whose Init failed.
 */
#include "transports/transports.h"

#include <new>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"

namespace yla {
namespace remote {

result_t MakeTransport(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  IObject* made = nullptr;
  try {
    switch (clsid) {
      case kSelfThreadedTransportClsid:
        // The transport has several IObject bases, so the cast picks the one through IIOThread.
        made = static_cast<IIOThread*>(new SelfThreadedTransport(locator));
        break;
      case kCallerDrivenTransportClsid:
      // Both of these class ids make the same caller-driven class.
      case kCallerDrivenTransport2Clsid:
        made = static_cast<IIOService*>(new CallerDrivenTransport(locator));
        break;
      default:
        return eNotImplemented;
    }
  } catch (...) {
    // A throwing constructor, such as TransportCore's when the locator has no IAllocator, is
    // traced through the locator and turned into a result, and nothing is handed out.
    return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
  const result_t r = made->QueryInterface(iid, out);
  // Drops the construction reference. If QueryInterface failed, this is the last reference and
  // ends the transport.
  made->Release();
  return r;
}

result_t CreateTransport(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out) {
  void* p = nullptr;
  result_t r = MakeTransport(locator, clsid, ITransportInit::IID, &p);
  if (Failed(r)) return r;
  auto* init = static_cast<ITransportInit*>(p);
  r = init->Init();
  if (Succeeded(r)) r = init->QueryInterface(iid, out);
  // If Init or the second query failed, this drops the last reference.
  init->Release();
  return r;
}

}  // namespace remote
}  // namespace yla
