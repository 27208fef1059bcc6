/*
 * Prepares a service locator for VESK in a fixed order: it adds environment variables, then
 * registers class constructors for the queue sender, the checker and VESK itself, then asks the
 * locator for IVeskWakeUp. The environment holds the PCID read from the globals service, the
 * product version and fixed type and config file names. Each step before the wake-up goes through
 * Check, so the first failure throws a SystemException carrying this file's source name, the
 * calling line and a message, and later steps are skipped. The wake-up result is only traced,
 * never thrown.
 */
#include "processor/vesk/init_vesk.h"

#include "larkspan/product_version.h"
#include "services/common/source_names.h"
#include "services/environment/ext_environment.h"
#include "services/globals/bl_globals.h"
#include "locator/module_loading.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/trace/trace_stream.h"

namespace larkspan {
namespace processor {
namespace {

constexpr const char* kInitVeskFile = source_names::kInitVesk;

// Success results pass through untouched; only a failed result becomes an exception, tagged with
// the caller's __LINE__ so a log points at the failing step.
void Check(yla::result_t r, int32_t line, const char16_t* message) {
  if (yla::Failed(r)) throw yla::SystemException(kInitVeskFile, line, r, message);
}

void AddVariable(services::ILarkspanExtEnvironment* env, const char16_t* name, const yla::wstring_t& value,
                 int32_t line, const char16_t* message) {
  Check(env->AddVariable(yla::wstring_t(name), value), line, message);
}

}  // namespace

// Writes the 16 bytes as 32 uppercase hex digits, with dashes before bytes 4, 6, 8 and 10 giving
// 8-4-4-4-12 groups; bytes 00 01 … 0F give "00010203-0405-0607-0809-0A0B0C0D0E0F".
yla::wstring_t PcidText(const uint8_t (&pcid)[16]) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  yla::wstring_t text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.append(u"-", 1);
    // High nibble first, so byte 0xA5 gives "A5".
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
  // Zeroed first so the buffer holds defined bytes before GetPcid fills it.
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

  // Default settings; the same object is traced below, so the log shows exactly the values handed
  // to the constructor.
  const vesk::VeskSettings settings;
  Check(yla_helpers::AddClassConstructor<vesk::IVeskConstruct>(locator, vesk::kVeskClsid, settings), __LINE__,
        u"Error in vesk constructor");

  // The tracer may be null, in which case both traces are skipped but registration still happens.
  if (tracer) {
    yla::Trace(tracer, 800, "SetUpVesk with parameters: ", "\tsendTimeOut ", settings.sendTimeOut, "\twaitTimeOut ",
               settings.waitTimeOut, "\tprePingConfig.pingTimeoutMs ", settings.prePingConfig.pingTimeoutMs,
               "\tpingProcessConfig.startPingDelaySec ", settings.pingProcessConfig.startPingDelaySec,
               "\tpingProcessConfig.successPingRetryPeriodSec ", settings.pingProcessConfig.successPingRetryPeriodSec,
               "\tpingProcessConfig.maxFailedPingRetryPeriodSec ",
               settings.pingProcessConfig.maxFailedPingRetryPeriodSec);
  }

  yla::objptr_t<vesk::IVeskWakeUp> wakeUp;
  // Asking for IVeskWakeUp is what wakes VESK; its result is not passed to Check, so a failed
  // wake-up leaves the function without an exception.
  const yla::result_t r = locator->GetInterface(vesk::IVeskWakeUp::IID, 0, wakeUp.receive_void());
  if (tracer) yla::Trace(tracer, 800, "Woke up VESK with result ", yla::ResultCode(r));
}

}  // namespace processor
}  // namespace larkspan
