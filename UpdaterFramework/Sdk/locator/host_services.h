#pragma once
// Registration of the framework library's services in the host's locator.
#include "yla/rtl/object/interfaces.h"

namespace yla_helpers {

// Module name of the framework library.
constexpr const char16_t* kHostLibraryModule = u"qr_service";
constexpr uint32_t kThreadManagerClsid = 0x88130f32;
constexpr uint32_t kThreadPool1Clsid = 0x1b494082;

// Every registration is attempted; failures are ignored (the processor finds out later).
void RegisterHostServices(yla::IServiceLocator* locator);

}  // namespace yla_helpers
