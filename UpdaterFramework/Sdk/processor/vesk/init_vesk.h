#pragma once
// Setting up the network-statement client and handing it fresh configuration.
#include <cstdint>

#include "outside/vesk_client/vesk_contract.h"
#include "vesk/facade/vesk_helper/vesk_config_helper.h"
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

// The 16 bytes in stored order as 8-4-4-4-12 upper-case hex.
yla::wstring_t PcidText(const uint8_t (&pcid)[16]);

}  // namespace processor
}  // namespace larkspan
