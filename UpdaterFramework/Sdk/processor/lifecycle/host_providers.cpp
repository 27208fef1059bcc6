/*
 * Sets up the host's services in the service locator and gives the processor calls that reach
 * them. The set-up functions register the persistent-storage factory, set the folders and the
 * statistics queue, and register the host providers. Most of the other functions look up one
 * interface and make one call on it; a failed lookup, or a lookup that succeeds with a null
 * object, is thrown as SystemException through CheckProcessor. The report header and footer throw
 * GetInterfaceException instead. RegisterPersistentStorageProvider has to run before
 * OpenPersistentState, which throws when the locator cannot hand out that provider.
 */
#include "processor/lifecycle/host_providers.h"

#include "locator/module_loading.h"
#include "outside/queue_service/queue_interfaces.h"
#include "locator/service_locator.h"
#include "processor/agreements/larkspan_agreements.h"
#include "processor/lifecycle/processor_helpers.h"
#include "services/common/host_failures.h"
#include "services/environment/ext_environment.h"
#include "services/globals/bl_globals.h"
#include "services/identity/host_identity_providers.h"
#include "services/proxy/yla_proxy_settings_provider.h"
#include "services/report/yla_report_adapter.h"
#include "services/storage/pstorage_provider.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/system/interfaces/factory_registry.h"

namespace larkspan {
namespace processor {
namespace {

template <class I>
yla::objptr_t<I> GetService(yla::IServiceLocator* locator, int32_t line, const char16_t* message) {
  yla::objptr_t<I> out;
  yla::result_t r = locator->GetInterface(I::IID, 0, out.receive_void());
  if (yla::Succeeded(r) && !out) r = yla::eNoInterface;
  CheckProcessor(r, line, message);
  return out;
}

}  // namespace

// Any failing step returns quietly: making the factory, getting the registry or registering the
// class factory. Nothing is registered partway.
void RegisterPersistentStorageProvider(yla::IServiceLocator* locator) {
  const yla::clsid_t clsid = updater_helpers::kTestPStorageProviderClsid;
  yla::result_t r = yla::sOk;
  yla::objptr_t<yla::IObjectFactory> factory;
  // NewHeapObject reports its own failure through r. An exception is turned into a result by
  // ReportCurrentExceptionToLocator, so nothing is thrown out of this function.
  try {
    auto* object =
        yla::NewHeapObject<yla_helpers::FactoryImpl>(locator, &r, clsid, &updater_helpers::GetPStorageProviderFactory);
    if (!object) return;
    r = object->QueryInterface(yla::IObjectFactory::IID, factory.receive_void());
    // Drops the creation reference once QueryInterface has taken its own through `factory`. If the
    // query fails, that reference is gone too.
    object->Release();
  } catch (...) {
    r = yla::ReportCurrentExceptionToLocator(locator, "Exception during object construction: ");
  }
  if (yla::Failed(r) || !factory) return;
  yla::objptr_t<yla::IFactoryRegistry> registry;
  if (yla::Failed(locator->GetInterface(yla::IFactoryRegistry::IID, 0, registry.receive_void())) || !registry) return;
  if (yla::Failed(registry->RegisterClassFactory(clsid, factory.get()))) return;
  // The service holder maps just this one IID to the clsid that was registered just above.
  const yla::vector_t<uint32_t> iids{yla_helpers::ITestPStorageProvider::IID};
  yla_helpers::AddServiceHolder(locator, clsid, &iids, nullptr, 0);
}

// The provider can be obtained, so it returns at once. Only a failed lookup goes on to throw.
void OpenPersistentState(yla::IServiceLocator* locator) {
  yla::objptr_t<yla_helpers::ITestPStorageProvider> provider;
  yla::result_t r = locator->GetInterface(yla_helpers::ITestPStorageProvider::IID, 0, provider.receive_void());
  if (yla::Succeeded(r) && !provider) r = yla::eNoInterface;
  if (yla::Succeeded(r)) return;
  // The message names the expanded path when PStorageFilePath succeeds; otherwise it names the
  // unexpanded "%Data%/pstor.xml".
  yla::wstring_t path(u"%Data%/pstor.xml"), expanded;
  if (yla::Succeeded(updater_helpers::PStorageFilePath(locator, &expanded))) path = expanded;
  // r is already a failure here, so this call always throws.
  CheckProcessor(r, __LINE__,
                 services::PathFailure(u"The programs' state file cannot be read", path, services::ReasonText(r)).c_str());
}

namespace {

// Expands "%Data%/queues" through the environment service. A missing service gives eNoInterface,
// and then `folder` is left untouched.
yla::result_t StatisticsQueuesFolder(yla::IServiceLocator* locator, yla::wstring_t* folder) {
  yla::objptr_t<yla::IEnvironment> env;
  yla::result_t r = locator->GetInterface(yla::IEnvironment::IID, 0, env.receive_void());
  if (yla::Succeeded(r) && !env) r = yla::eNoInterface;
  if (yla::Succeeded(r)) r = env->ExpandEnvironmentVars(u"%Data%/queues", folder);
  return r;
}

void SetUpStatisticsQueues(yla::IServiceLocator* locator) {
  try {
    queue_service::QueueServiceSettings settings;
    yla::result_t r = StatisticsQueuesFolder(locator, &settings.folder);
    if (yla::Succeeded(r))
      r = yla_helpers::AddClassConstructor<queue_service::IQueueServiceConstruct>(
          locator, queue_service::kQueueFactoryClsid, settings);
    // eNotFound is neither traced nor thrown. Any other failure is traced at level 300 when a
    // tracer can be had, and the start goes on.
    if (yla::Failed(r) && r != yla::eNotFound) {
      yla::objptr_t<yla::ITracer> tracer;
      if (yla::Succeeded(locator->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())) && tracer)
        yla::Trace(tracer.get(), 300, "\tLaSp\tthe statistics queues cannot be set up: ", yla::ResultCode(r));
    }
  } catch (...) {
    services::TraceFailedCallToLocator(locator, services::kHostTracePrefix, "SetUpStatisticsQueues");
  }
}

}  // namespace

// The process environment is set first, so that %Data% can be expanded when the queue folder is
// worked out.
void SetUpHostFolders(yla::IServiceLocator* locator, const yla::wstring_t& startDirectory) {
  services::SetProcessEnvironment(locator, startDirectory);
  SetUpStatisticsQueues(locator);
}

void RegisterHostProviders(yla::IServiceLocator* locator, QNimbleContainer* container,
                           std::shared_ptr<services::QtWorkQueue> runChannel) {
  // Only the report adapter receives the run channel; it is moved into it.
  services::RegisterReportAdapter(locator, container, std::move(runChannel));
  services::RegisterProxySettingsProvider(locator, container);
  services::RegisterUpdateableCategoriesProvider(locator);
  services::RegisterUpdateClientIdentityProvider(locator);
  services::RegisterExtEnvironment(locator);
  services::RegisterBlGlobals(locator);
  services::RegisterLpxcLastUpdate(locator);
  RegisterAgreements(locator);
}

void ReadPcid(yla::IServiceLocator* locator, uint8_t (&pcid)[16]) {
  auto globals = GetService<services::ILarkspanBlGlobals>(locator, __LINE__, u"Can't access bl globals");
  CheckProcessor(globals->GetPcid(pcid), __LINE__, u"Can't get pcid");
}

void SetTasksWeights(yla::IServiceLocator* locator, const yla::vector_t<uint32_t>& weights) {
  auto smoother = GetService<services::IProgressSmoother>(locator, __LINE__, u"Smoother getting failed");
  CheckProcessor(smoother->SetTasksWeights(&weights), __LINE__, u"Task weights not setted");
}

namespace {

// Unlike GetService, a failure here throws GetInterfaceException carrying the formatter's IID.
yla::objptr_t<services::IReportFormatter> GetFormatter(yla::IServiceLocator* locator) {
  yla::objptr_t<services::IReportFormatter> formatter;
  yla::result_t r = locator->GetInterface(services::IReportFormatter::IID, 0, formatter.receive_void());
  if (yla::Succeeded(r) && !formatter) r = yla::eNoInterface;
  if (yla::Failed(r))
    throw yla::GetInterfaceException(services::IReportFormatter::IID, kUpdateProcessorFile, __LINE__, r);
  return formatter;
}

}  // namespace

void PlaceReportHeader(yla::IServiceLocator* locator) { GetFormatter(locator)->PlaceHeader(); }
void PlaceReportFooter(yla::IServiceLocator* locator) { GetFormatter(locator)->PlaceFooter(); }

void SetLpxcLastUpdateDate(yla::IServiceLocator* locator, uint32_t date) {
  auto store = GetService<services::ILpxcLastUpdate>(locator, __LINE__, u"Can't access lpxc last update");
  CheckProcessor(store->SetLastUpdateDate(date), __LINE__, u"Can't set lpxc last update date");
}

// The date is only returned after GetLastUpdateDate succeeds. A failure throws, so the starting 0
// never stands for an error.
uint32_t GetLpxcLastUpdateDate(yla::IServiceLocator* locator) {
  auto store = GetService<services::ILpxcLastUpdate>(locator, __LINE__, u"Can't access lpxc last update");
  uint32_t date = 0;
  CheckProcessor(store->GetLastUpdateDate(&date), __LINE__, u"Can't get lpxc last update date");
  return date;
}

}  // namespace processor
}  // namespace larkspan
