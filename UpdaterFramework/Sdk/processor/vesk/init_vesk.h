#pragma once
// Setting up the network-statement client and handing it fresh configuration.
#include <cstdint>

#include "processor/vesk/vesk_client.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/types/types.h"

namespace larkspan {
namespace processor {

// Publishes the host variables, registers the three classes' settings and has
// the client created. `tracer` may be null. Throws SystemException on failure.
void InitVesk(yla::IServiceLocator* locator, yla::ITracer* tracer);
void SetVeskEnvironment(yla::IServiceLocator* locator);
void AddVeskClassConstructors(yla::IServiceLocator* locator);

// Hands the client's receivers a fresh configuration: 0, eFail after a refused
// prepare, or the result of an exception caught inside. Never throws.
yla::result_t UpdateVESKConfig(yla::IServiceLocator* locator);

vesk::VeskConfig BuildVeskConfig(yla::IServiceLocator* locator);
// Fills each given output; null outputs are skipped.
void VeskFileNameDefaults(yla::IServiceLocator* locator, yla::wstring_t* packedConfig, yla::wstring_t* config,
                          yla::wstring_t* keys, yla::wstring_t* packedHelper, yla::wstring_t* helper);

struct VeskConfigReceivers {
  yla::objptr_t<vesk::IVeskConfigReceiver> a;
  yla::objptr_t<vesk::IVeskConfigReceiver> b;
};
// Throws CheckResultFailedException when a receiver cannot be reached.
VeskConfigReceivers GetVeskConfigReceivers(yla::IServiceLocator* locator);

// The 16 bytes in stored order as 8-4-4-4-12 upper-case hex.
yla::wstring_t PcidText(const uint8_t (&pcid)[16]);

}  // namespace processor
}  // namespace larkspan
