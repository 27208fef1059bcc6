#pragma once
// Reading an XML storage document through the framework's factories.
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/io.h"
#include "yla/system/storage/storage.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace vesk_tools {

constexpr const char* kXmlHelpersSource = "include/vesk_tools/xml_helpers";

// A read-only XML storage over the stream; throws SystemException on failure.
inline void LoadXmlStorageFromIO(yla::IServiceLocator* locator, yla::IIO* io, yla::IStorage** out) {
  yla::objptr_t<yla::IXmlStorageFactory2> factory;
  yla::result_t r = locator->GetInterface(yla::IXmlStorageFactory2::IID, 0, factory.receive_void());
  if (yla::Succeeded(r) && !factory) r = yla::eNoInterface;
  if (yla::Failed(r)) throw yla::SystemException(kXmlHelpersSource, 50, r, u"Failed to get yla::IXmlStorageFactory2");
  r = factory->CreateXmlStorageFromIO(io, true, out);
  if (yla::Failed(r)) throw yla::SystemException(kXmlHelpersSource, 51, r, u"CreateXmlStorageFromIO");
}

}  // namespace vesk_tools
