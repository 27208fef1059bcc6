/*
 * Builds one VESK section whose item keys are five file names expanded from the host's environment
 * variables, with fixed fallbacks. It then reaches the two configuration receivers through the
 * service locator and hands them that configuration. UpdateVESKConfig ties the steps together: it
 * prepares on b and then on a, and commits on both only when both prepares succeed. A refused
 * prepare rolls back the receiver that refused and any receiver already prepared. Lookup failures
 * are thrown inside and turned into a traced result before UpdateVESKConfig returns.
 */
#pragma once
// Handing the network-statement client's two configuration receivers a fresh
// configuration: the file names the host's variables give, prepared on both
// receivers and then committed, or rolled back on both.
#include <string_view>

#include "outside/vesk_client/vesk_contract.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/types/types.h"
#include "yla/system/interfaces/environment.h"

namespace vesk_helper {

// Source tag carried by every exception GetVeskConfigReceivers throws.
constexpr const char* kVeskConfigHelperSource = "include/vesk/facade/vesk_helper/vesk_config_helper";

namespace detail {
// Changes only ASCII A to Z in place and leaves other UTF-16 units as they are, so u"Vesk_Ä.XML"
// becomes u"vesk_Ä.xml".
inline void LowerAscii(yla::wstring_t& text) {
  for (auto& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
}
}  // namespace detail

struct VeskConfigReceivers {
  yla::objptr_t<vesk::IVeskConfigReceiver> a;
  yla::objptr_t<vesk::IVeskConfigReceiver> b;
};

// Fills each given output; null outputs are skipped.
inline void VeskFileNameDefaults(yla::IServiceLocator* locator, yla::wstring_t* packedConfig,
                                 yla::wstring_t* config, yla::wstring_t* keys, yla::wstring_t* packedHelper,
                                 yla::wstring_t* helper) {
  struct Request {
    yla::wstring_t* out;
    const char16_t* pattern;
    const char16_t* fallback;
  };
  // Each request pairs an output with the pattern to expand and the name used when expansion fails
  // or returns the pattern unchanged.
  const Request requests[] = {
      {packedConfig, u"%VeskClntPackedConfigName%", u"vesk_client2.xms"},
      {config, u"%VeskClntConfigName%", u"vesk_client2.xml"},
      {keys, u"%VeskClntKeysFileName%", u"veskcliwin32keys.dat"},
      {packedHelper, u"%VeskHlpPackedFileName%", u"vesk_helper.xms"},
      {helper, u"%VeskHlpFileName%", u"vesk_helper.xml"},
  };
  yla::objptr_t<yla::IEnvironment> env;
  // A missing environment service is not an error: env is cleared, so every requested output gets
  // its fallback.
  if (yla::Failed(locator->GetInterface(yla::IEnvironment::IID, 0, env.receive_void()))) env.reset();
  for (const Request& req : requests) {
    if (!req.out) continue;
    *req.out = yla::wstring_t();
    // A result equal to the pattern is treated like a failure. If %VeskClntConfigName% comes back
    // unchanged, config becomes vesk_client2.xml; an expansion to "Vesk.XML" is kept as
    // "vesk.xml". Fallbacks are never lowercased.
    const yla::result_t r = env ? env->ExpandEnvironmentVars(req.pattern, req.out) : yla::eNoInterface;
    if (yla::Failed(r) || req.out->view() == std::u16string_view(req.pattern))
      *req.out = yla::wstring_t(req.fallback);
    else
      detail::LowerAscii(*req.out);
  }
}

inline vesk::VeskConfig BuildVeskConfig(yla::IServiceLocator* locator) {
  yla::wstring_t names[5];
  VeskFileNameDefaults(locator, &names[0], &names[1], &names[2], &names[3], &names[4]);
  vesk::VeskConfigSection section;
  // Item order follows names: packed config, config, keys, packed helper, helper; each item's
  // value is empty.
  for (const auto& name : names) section.items.push_back(vesk::VeskConfigItem{name, yla::wstring_t()});
  section.name = u"VESK";
  vesk::VeskConfig config;
  config.push_back(section);
  return config;
}

// Throws CheckResultFailedException when a receiver cannot be reached.
inline VeskConfigReceivers GetVeskConfigReceivers(yla::IServiceLocator* locator) {
  // Two-step fetch: the locator gives the component by id, then QueryInterface gives its receiver.
  // A failing result or a null pointer at either step throws, and a null is reported as
  // eNoInterface. The exception carries getLine when the lookup fails and queryLine when the query
  // fails.
  auto fetch = [locator](yla::iid_t id, int32_t getLine, int32_t queryLine) {
    yla::objptr_t<yla::IObject> component;
    yla::result_t r = locator->GetInterface(id, 0, component.receive_void());
    if (yla::Failed(r)) throw yla::CheckResultFailedException(kVeskConfigHelperSource, getLine, r);
    if (!component) throw yla::CheckResultFailedException(kVeskConfigHelperSource, getLine, yla::eNoInterface);
    yla::objptr_t<vesk::IVeskConfigReceiver> receiver;
    r = component->QueryInterface(vesk::IVeskConfigReceiver::IID, receiver.receive_void());
    if (yla::Failed(r)) throw yla::CheckResultFailedException(kVeskConfigHelperSource, queryLine, r);
    if (!receiver) throw yla::CheckResultFailedException(kVeskConfigHelperSource, queryLine, yla::eNoInterface);
    return receiver;
  };
  VeskConfigReceivers receivers;
  receivers.a = fetch(vesk::kVeskConfigReceiverAId, 41, 43);
  receivers.b = fetch(vesk::kVeskConfigReceiverBId, 41, 43);
  return receivers;
}

// 0, eFail after a refused prepare, or the result of an exception caught
// inside. Never throws.
inline yla::result_t UpdateVESKConfig(yla::IServiceLocator* locator) {
  // A missing tracer only leaves tracer empty; it does not fail the call.
  yla::objptr_t<yla::ITracer> tracer;
  if (yla::Failed(locator->GetInterface(yla::ITracer::IID, 0, tracer.receive_void()))) tracer.reset();
  try {
    yla::Trace(tracer.get(), 700, "veskclnt\tUpdateVESKConfig is called");
    const vesk::VeskConfig config = BuildVeskConfig(locator);
    VeskConfigReceivers receivers = GetVeskConfigReceivers(locator);
    // Because b is prepared first, a refusal there needs no call on a at all; once both prepares
    // succeed, b is also committed first.
    if (yla::Failed(receivers.b->PrepareConfig(&config))) {
      receivers.b->RollbackConfig();
    } else if (yla::Failed(receivers.a->PrepareConfig(&config))) {
      receivers.a->RollbackConfig();
      receivers.b->RollbackConfig();
    } else {
      receivers.b->CommitConfig(&config);
      receivers.a->CommitConfig(&config);
      return yla::sOk;
    }
    yla::Trace(tracer.get(), 700, "veskclnt\tError in UpdateVESKConfig");
    return yla::eFail;
  } catch (...) {
    return yla::TraceCurrentException(tracer.get(), 300, "veskclnt");
  }
}

}  // namespace vesk_helper
