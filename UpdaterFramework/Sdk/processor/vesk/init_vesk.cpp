#include "processor/vesk/init_vesk.h"

#include "larkspan/product_version.h"
#include "services/environment/ext_environment.h"
#include "services/globals/bl_globals.h"
#include "locator/module_loading.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/trace/trace_stream.h"

namespace larkspan {
namespace processor {
namespace {

constexpr const char* kInitVeskFile = "UpdaterFramework/Sdk/init_vesk";
constexpr const char* kVeskHelperFile = "include/vesk/facade/vesk_helper/vesk_config_helper";

void Check(yla::result_t r, int32_t line, const char16_t* message) {
  if (yla::Failed(r)) throw yla::SystemException(kInitVeskFile, line, r, message);
}

void AddVariable(services::ILarkspanExtEnvironment* env, const char16_t* name, const yla::wstring_t& value,
                 int32_t line, const char16_t* message) {
  Check(env->AddVariable(yla::wstring_t(name), value), line, message);
}

void LowerAscii(yla::wstring_t& text) {
  for (auto& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
}

}  // namespace

yla::wstring_t PcidText(const uint8_t (&pcid)[16]) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  yla::wstring_t text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.append(u"-", 1);
    const char16_t pair[2] = {kDigits[pcid[i] >> 4], kDigits[pcid[i] & 0xF]};
    text.append(pair, 2);
  }
  return text;
}

void SetVeskEnvironment(yla::IServiceLocator* locator) {
  yla::objptr_t<services::ILarkspanExtEnvironment> env;
  Check(locator->GetInterface(services::ILarkspanExtEnvironment::IID, 0, env.receive_void()), __LINE__,
        u"ILarkspanExtEnvironment is not available");
  yla::objptr_t<services::ILarkspanBlGlobals> globals;
  Check(locator->GetInterface(services::ILarkspanBlGlobals::IID, 0, globals.receive_void()), __LINE__,
        u"ILarkspanBlGlobals is not available");
  uint8_t pcid[16] = {};
  Check(globals->GetPcid(pcid), __LINE__, u"Can't get PCID");

  AddVariable(env.get(), u"PCID", PcidText(pcid), __LINE__, u"Adding PCID environment variable failed");
  AddVariable(env.get(), u"ProductTypeNumVesk", yla::wstring_t(u"98"), __LINE__,
              u"Adding ProductTypeNumVesk environment variable failed");
  AddVariable(env.get(), u"ProductVersion", yla::wstring_t(u"" LARKSPAN_VERSION_TEXT), __LINE__,
              u"Adding ProductVersion environment variable failed");
  AddVariable(env.get(), u"VeskClntConfigName", yla::wstring_t(u"kc_lpx.xml"), __LINE__,
              u"Adding VeskClntConfigName environment variable failed");
  AddVariable(env.get(), u"VeskHlpFileName", yla::wstring_t(u"kh_lpx.xml"), __LINE__,
              u"Adding VeskHlpFileName environment variable failed");
  AddVariable(env.get(), u"VeskClntPackedConfigName", yla::wstring_t(u"kc_lpx.xms"), __LINE__,
              u"Adding VeskClntPackedConfigName environment variable failed");
  AddVariable(env.get(), u"VeskHlpPackedFileName", yla::wstring_t(u"kh_lpx.xms"), __LINE__,
              u"Adding VeskHlpPackedFileName environment variable failed");
}

void AddVeskClassConstructors(yla::IServiceLocator* locator) {
  using yla_helpers::AddClassConstructor;
  Check(AddClassConstructor<vesk::IPQueueSenderConstruct>(locator, vesk::kPQueueSenderClsid,
                                                          vesk::PQueueSenderSettings{600000}),
        __LINE__, u"Error in AddClassConstructor (IPQueueSenderConstruct)");
  Check(AddClassConstructor<vesk::IVeskCheckerConstruct>(locator, vesk::kVeskCheckerClsid,
                                                         vesk::VeskCheckerSettings{0}),
        __LINE__, u"Error in AddClassConstructor (IVeskCheckerConstruct)");
}

void InitVesk(yla::IServiceLocator* locator, yla::ITracer* tracer) {
  SetVeskEnvironment(locator);
  AddVeskClassConstructors(locator);

  const vesk::VeskSettings settings;
  Check(yla_helpers::AddClassConstructor<vesk::IVeskConstruct>(locator, vesk::kVeskClsid, settings), __LINE__,
        u"Error in vesk constructor");

  if (tracer) {
    yla::Trace(tracer, 800, "SetUpVesk with parameters: ", "\tsendTimeOut ", settings.sendTimeOut, "\twaitTimeOut ",
               settings.waitTimeOut, "\tprePingConfig.pingTimeoutMs ", settings.prePingConfig.pingTimeoutMs,
               "\tpingProcessConfig.startPingDelaySec ", settings.pingProcessConfig.startPingDelaySec,
               "\tpingProcessConfig.successPingRetryPeriodSec ", settings.pingProcessConfig.successPingRetryPeriodSec,
               "\tpingProcessConfig.maxFailedPingRetryPeriodSec ",
               settings.pingProcessConfig.maxFailedPingRetryPeriodSec);
  }

  yla::objptr_t<vesk::IVeskWakeUp> wakeUp;
  const yla::result_t r = locator->GetInterface(vesk::IVeskWakeUp::IID, 0, wakeUp.receive_void());
  if (tracer) yla::Trace(tracer, 800, "Woke up VESK with result ", yla::ResultCode(r));
}

void VeskFileNameDefaults(yla::IServiceLocator* locator, yla::wstring_t* packedConfig, yla::wstring_t* config,
                          yla::wstring_t* keys, yla::wstring_t* packedHelper, yla::wstring_t* helper) {
  struct Request {
    yla::wstring_t* out;
    const char16_t* pattern;
    const char16_t* fallback;
  };
  const Request requests[] = {
      {packedConfig, u"%VeskClntPackedConfigName%", u"vesk_client2.xms"},
      {config, u"%VeskClntConfigName%", u"vesk_client2.xml"},
      {keys, u"%VeskClntKeysFileName%", u"veskcliwin32keys.dat"},
      {packedHelper, u"%VeskHlpPackedFileName%", u"vesk_helper.xms"},
      {helper, u"%VeskHlpFileName%", u"vesk_helper.xml"},
  };
  yla::objptr_t<yla::IEnvironment> env;
  if (yla::Failed(locator->GetInterface(yla::IEnvironment::IID, 0, env.receive_void()))) env.reset();
  for (const Request& req : requests) {
    if (!req.out) continue;
    *req.out = yla::wstring_t();
    const yla::result_t r = env ? env->ExpandEnvironmentVars(req.pattern, req.out) : yla::eNoInterface;
    if (yla::Failed(r) || req.out->view() == std::u16string_view(req.pattern))
      *req.out = yla::wstring_t(req.fallback);
    else
      LowerAscii(*req.out);
  }
}

vesk::VeskConfig BuildVeskConfig(yla::IServiceLocator* locator) {
  yla::wstring_t names[5];
  VeskFileNameDefaults(locator, &names[0], &names[1], &names[2], &names[3], &names[4]);
  vesk::VeskConfigSection section;
  for (const auto& name : names) section.items.push_back(vesk::VeskConfigItem{name, yla::wstring_t()});
  section.name = u"VESK";
  vesk::VeskConfig config;
  config.push_back(section);
  return config;
}

VeskConfigReceivers GetVeskConfigReceivers(yla::IServiceLocator* locator) {
  auto fetch = [locator](yla::iid_t id, int32_t getLine, int32_t queryLine) {
    yla::objptr_t<yla::IObject> component;
    yla::result_t r = locator->GetInterface(id, 0, component.receive_void());
    if (yla::Failed(r)) throw yla::CheckResultFailedException(kVeskHelperFile, getLine, r);
    if (!component) throw yla::CheckResultFailedException(kVeskHelperFile, getLine, yla::eNoInterface);
    yla::objptr_t<vesk::IVeskConfigReceiver> receiver;
    r = component->QueryInterface(vesk::IVeskConfigReceiver::IID, receiver.receive_void());
    if (yla::Failed(r)) throw yla::CheckResultFailedException(kVeskHelperFile, queryLine, r);
    if (!receiver) throw yla::CheckResultFailedException(kVeskHelperFile, queryLine, yla::eNoInterface);
    return receiver;
  };
  VeskConfigReceivers receivers;
  receivers.a = fetch(vesk::kVeskConfigReceiverAId, 41, 43);
  receivers.b = fetch(vesk::kVeskConfigReceiverBId, 41, 43);
  return receivers;
}

yla::result_t UpdateVESKConfig(yla::IServiceLocator* locator) {
  yla::objptr_t<yla::ITracer> tracer;
  if (yla::Failed(locator->GetInterface(yla::ITracer::IID, 0, tracer.receive_void()))) tracer.reset();
  try {
    yla::Trace(tracer.get(), 700, "veskclnt\tUpdateVESKConfig is called");
    const vesk::VeskConfig config = BuildVeskConfig(locator);
    VeskConfigReceivers receivers = GetVeskConfigReceivers(locator);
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

}  // namespace processor
}  // namespace larkspan
