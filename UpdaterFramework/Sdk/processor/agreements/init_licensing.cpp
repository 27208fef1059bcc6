/*
 * Reads the agreements manager's settings from rules.xml in the start directory and arranges for
 * them to reach the manager when it is constructed. InitLicensing opens the file as a FileIO
 * stream, loads it as XML storage, wraps that in a values-free adapter, and deserializes into a
 * stack AgreementsManagerSettings through the descriptor taken from the metadata. It then fixes
 * the statistic retry count and installs a ManagerConstructorCaller on the manager's existing
 * service holder; that caller passes its own copy of the settings to
 * IAgreementsManagerConstruct::Construct. Each step that fails throws SystemException.
 */
#include "processor/agreements/init_licensing.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "licensing/agreements/agreements_interfaces.h"
#include "log_file_safety.h"
#include "licensing/agreements/agreements_structures.h"
#include "locator/module_loading.h"
#include "vesk_tools/file_io.h"
#include "vesk_tools/json_helpers.h"
#include "vesk_tools/storage_serialize_helpers.h"
#include "vesk_tools/xml_helpers.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace licensing_init {
namespace {

// Overrides whatever count rules.xml gives for the statistic send policy.
constexpr uint32_t kStatisticRetryCount = 7;

void Check(yla::result_t r, const char* file, int32_t line, const char16_t* message) {
  if (yla::Failed(r)) throw yla::SystemException(file, line, r, message);
}

template <class I>
yla::objptr_t<I> Get(yla::IServiceLocator* locator, const char* file, int32_t line, const char16_t* message) {
  yla::objptr_t<I> out;
  yla::result_t r = locator->GetInterface(I::IID, 0, out.receive_void());
  // A successful call that leaves no object counts as eNoInterface, so callers never get a null
  // pointer back.
  if (yla::Succeeded(r) && !out) r = yla::eNoInterface;
  Check(r, file, line, message);
  return out;
}

// Opens the file read-only as UTF-8 into the stream, which then owns the
// descriptor; anything but a regular file (a FIFO would block) is refused.
yla::result_t OpenReadOnly(const yla::wstring_t& path, yla::detail::FileIO* io) {
  yla::string_t utf8;
  const yla::result_t r = yla::Utf16ToUtf8(path.data(), path.data() + path.size(), utf8, 0);
  if (yla::Failed(r)) return r;
  const yla::logfile::OpenResult opened = yla::logfile::OpenRegularWithoutWait(utf8.c_str(), O_RDONLY, 0);
  if (opened.fd < 0)
    return opened.refusal == yla::logfile::Refusal::kNotRegular ? yla::eInvalidType : yla::ResultFromErrno(opened.error);
  io->Attach(opened.fd);
  return yla::sOk;
}

// The manager's construct interface takes its settings by reference.
class ManagerConstructorCaller : public yla_helpers::IConstuctorCaller,
                                 public yla::ObjectRootEx<yla::NoServiceStrategy> {
 public:
  using interfaces = yla::InterfaceList<yla_helpers::IConstuctorCaller>;
  // Keeps a copy of the settings, so the caller's record may go before the manager is built.
  explicit ManagerConstructorCaller(const licensing::agreements::AgreementsManagerSettings& settings)
      : m_settings(settings) {}
  virtual ~ManagerConstructorCaller() = default;

  yla::result_t Call(yla::IObject* object) override {
    using licensing::agreements::IAgreementsManagerConstruct;
    // A null object or one without the construct interface gives eNoInterface; exceptions from
    // Construct are turned into a result.
    if (!object) return yla::eNoInterface;
    yla::objptr_t<IAgreementsManagerConstruct> construct;
    if (yla::Failed(object->QueryInterface(IAgreementsManagerConstruct::IID, construct.receive_void())) || !construct)
      return yla::eNoInterface;
    try {
      return construct->Construct(m_settings);
    } catch (...) {
      return yla::ResultFromCurrentException();
    }
  }

 private:
  licensing::agreements::AgreementsManagerSettings m_settings;
};

yla::result_t AddManagerConstructor(yla::IServiceLocator* locator,
                                    const licensing::agreements::AgreementsManagerSettings& settings) {
  yla::result_t r = yla::sOk;
  // On failure this returns null with r set, and r is passed back unchanged.
  auto* caller = yla::NewHeapObject<ManagerConstructorCaller>(locator, &r, settings);
  if (!caller) return r;
  auto callerRef = yla::objptr_t<yla_helpers::IConstuctorCaller>::adopt(caller);
  yla::objptr_t<yla_helpers::ILocatorController> controller;
  r = locator->GetInterface(yla_helpers::ILocatorController::IID, 0, controller.receive_void());
  if (yla::Failed(r)) return r;
  if (!controller) return yla::eNoInterface;
  yla::objptr_t<yla_helpers::IServiceHolder> holder;
  // The manager's service holder must already be registered: a failed lookup returns its result,
  // and an empty one gives eNotFound.
  r = controller->GetServiceHolder(kAgreementsManagerClsid, holder.receive());
  if (yla::Failed(r)) return r;
  if (!holder) return yla::eNotFound;
  return holder->SetConstructorCaller(callerRef.get());
}

}  // namespace

void InitLicensing(yla::IServiceLocator* locator, const yla::wstring_t& startDirectory) {
  // For startDirectory "/opt/app" the path read is "/opt/app/rules.xml"; nothing is inserted or
  // stripped, so a trailing slash gives a double one.
  yla::wstring_t path = startDirectory;
  path.append(u"/rules.xml");

  yla::result_t made = yla::sOk;
  auto* file = yla::NewHeapObject<yla::detail::FileIO>(locator, &made);
  Check(made, kInitLicensingFile, __LINE__, u"Error creating IIO");
  // Adopts the creation reference, so the stream is released on every exit, including after a
  // failed open.
  auto io = yla::objptr_t<yla::IIO>::adopt(file);
  Check(OpenReadOnly(path, file), kInitLicensingFile, __LINE__, u"Error creating IIO");

  licensing::agreements::AgreementsManagerSettings settings;
  const yla::SerObjDescriptor* descriptor =
      vesk_tools::GetMetaInfo(locator, licensing::agreements::AgreementsManagerSettings::kSerializationId);

  yla::objptr_t<yla::IStorage> adapter;
  {
    auto factory = Get<yla::IValuesFreeStorageAdapterFactory>(locator, vesk_tools::kXmlHelpersSource, __LINE__,
                                                               u"Can not get IValuesFreeStorageAdapterFactory");
    yla::objptr_t<yla::IStorage> storage;
    vesk_tools::LoadXmlStorageFromIO(locator, io.get(), storage.receive());
    Check(factory->CreateValuesFreeStorageAdapter(storage.get(), adapter.receive()), vesk_tools::kXmlHelpersSource, __LINE__,
          u"Can not CreateValuesFreeStorageAdapter");
  }
  {
    // Wraps the stack record with its descriptor so the deserializer fills it in place.
    yla::anyptr_t object(&settings, descriptor);
    // The holder must not free `settings`, which lives on this stack.
    struct Release {
      yla::anyptr_t& held;
      // Runs even when deserialization throws, so the holder is left with no stack record to free.
      ~Release() { held.object = nullptr; }
    } release{object};
    vesk_tools::DeserializeFromStorage(locator, &object, adapter.get());
  }

  settings.agreementStatisticSendPolicy.count = kStatisticRetryCount;
  Check(AddManagerConstructor(locator, settings),
        kInitLicensingFile, __LINE__, u"Error in AddClassConstructor (IAgreementsManagerConstruct)");
}

}  // namespace licensing_init
