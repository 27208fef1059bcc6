/*
 * Keeps two small records in persistent storage and offers each as a service created on first
 * request. The records are the installation's 16-byte id, made from a random GUID when none is
 * stored, and the date of the last update. Each implementation uses PersistentStorageHelper to
 * load its record in the constructor and to save it, under its own node name and with the
 * serialization descriptors defined here. RegisterBlGlobals and RegisterLpxcLastUpdate register a
 * class factory and then a service holder without an object, so the constructor, and with it any
 * loading or id creation, runs only when the service is first asked for.
 */
#include "services/globals/bl_globals.h"

#include <QUuid>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "services/common/source_names.h"
#include "locator/service_locator.h"
#include "services/common/host_failures.h"
#include "vesk_tools/persistent_storage_helper.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/factory_registry.h"

namespace larkspan {
namespace services {

using namespace yla;

namespace {

const SerArrayHelperImpl<uint8_t, 16> kPcidHelper;
const SerFieldDescriptor kBlGlobalsFields[] = {
    {sertype::kBytes, "pcid", serflags::kArray, 0, 16, nullptr, nullptr, &kPcidHelper, 0},
    SerFieldEnd(),
};
const SerObjDescriptorImpl<BlGlobalsState> kBlGlobalsHelper;

const SerFieldDescriptor kLastUpdateFields[] = {
    {18, "date", 0, 0, 4, nullptr, nullptr, nullptr, 0},
    SerFieldEnd(),
};
const SerObjDescriptorImpl<LpxcLastUpdateStruct> kLastUpdateHelper;

constexpr const char* kBlGlobalsNode = "BLGlobals";
constexpr const char* kLastUpdateNode = "LpxcLastUpdate";

class BlGlobalsImpl : public ObjectRootEx<FullServiceStrategy>, public ILarkspanBlGlobals {
 public:
  using interfaces = InterfaceList<ILarkspanBlGlobals>;

  explicit BlGlobalsImpl(IServiceLocator* locator) : ObjectRootEx(locator) {
    // Zeroing first means that if Load fills nothing, the id reads as all zeros, and the loop
    // below takes that as no id.
    std::memset(m_state.pcid, 0, sizeof m_state.pcid);
    m_storage.Init(locator);
    m_storage.Load(kBlGlobalsNode, &m_state, &kBlGlobalsStateDescriptor);
    // Any nonzero byte means a stored id exists, and it is kept as loaded.
    for (uint8_t b : m_state.pcid)
      if (b != 0) return;
    BlGlobalsState fresh;
    // QUuid::createUuid gives a random UUID, whose text form has braces and dashes;
    // PcidFromGuidText skips those characters.
    const QByteArray text = QUuid::createUuid().toString().toUtf8();
    PcidFromGuidText(std::string(text.constData(), static_cast<size_t>(text.size())), fresh.pcid);
    // Kept only once it is on disk, so a failed write makes a new id next time.
    m_storage.Save(kBlGlobalsNode, &fresh, &kBlGlobalsStateDescriptor);
    m_state = fresh;
  }

  result_t GetPcid(uint8_t out[16]) override {
    std::memcpy(out, m_state.pcid, sizeof m_state.pcid);
    return sOk;
  }

 private:
  BlGlobalsState m_state;
  vesk_tools::PersistentStorageHelper m_storage;
};

class LpxcLastUpdateImpl : public ObjectRootEx<FullServiceStrategy>, public ILpxcLastUpdate {
 public:
  using interfaces = InterfaceList<ILpxcLastUpdate>;

  explicit LpxcLastUpdateImpl(IServiceLocator* locator) : ObjectRootEx(locator) {
    m_storage.Init(locator);
    // Starting from zero keeps the date at 0 unless Load fills it.
    LpxcLastUpdateStruct loaded{0};
    m_storage.Load(kLastUpdateNode, &loaded, &kLpxcLastUpdateStructDescriptor);
    m_date = loaded.date;
  }

  result_t SetLastUpdateDate(uint32_t date) override {
    try {
      LpxcLastUpdateStruct value{date};
      // Saving comes before m_date changes, so a failed save leaves the old date in memory and
      // returns the traced code.
      m_storage.Save(kLastUpdateNode, &value, &kLpxcLastUpdateStructDescriptor);
      m_date = date;
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "SetLastUpdateDate");
    }
  }

  result_t GetLastUpdateDate(uint32_t* out) override {
    if (!out) return eInvalidArgument;
    *out = m_date;
    return sOk;
  }

 private:
  uint32_t m_date = 0;
  vesk_tools::PersistentStorageHelper m_storage;
};

template <class Make>
void RegisterLazyService(IServiceLocator* locator, clsid_t clsid, iid_t iid, Make make, const char* source,
                         const char16_t* message) {
  objptr_t<IObjectFactory> factory;
  // Any failure to make the factory or to find the registry becomes eFail, and the original code
  // is not kept.
  result_t r = make(locator, factory.receive());
  if (Succeeded(r)) {
    objptr_t<IFactoryRegistry> registry;
    r = locator->GetInterface(IFactoryRegistry::IID, 0, registry.receive_void());
    if (Failed(r) || !registry)
      r = eFail;
    else
      r = registry->RegisterClassFactory(clsid, factory.get());
  } else {
    r = eFail;
  }
  // This function's reference to the factory is dropped before the holder is added.
  factory.reset();
  if (Succeeded(r)) {
    vector_t<uint32_t> ids;
    ids.push_back(iid);
    // The holder gets no object and a zero key, unlike RegisterReadyService.
    r = yla_helpers::AddServiceHolder(locator, clsid, &ids, nullptr, 0);
  }
  if (Failed(r)) ThrowSystemException(source, __LINE__, r, message);
}

}  // namespace

const SerObjDescriptor kBlGlobalsStateDescriptor{0xd0f87658, "BlGlobalsState", 16, kBlGlobalsFields,
                                                 &kBlGlobalsHelper};
const SerObjDescriptor kLpxcLastUpdateStructDescriptor{0xe9aa8f6e, "LpxcLastUpdateStruct", 4, kLastUpdateFields,
                                                       &kLastUpdateHelper};

// Reads hex digits in pairs, upper-cased, and skips everything else. Example: "{0a1b2c3d-..."
// gives bytes 0x0A, 0x1B, 0x2C, 0x3D and so on. A lone last digit is ignored. A seventeenth pair
// throws "Too much hexes", and fewer than 16 pairs throw "Not enough hexes". out is written only
// after all 16 bytes are read, so a throw leaves it unchanged.
void PcidFromGuidText(const std::string& text, uint8_t out[16]) {
  uint8_t bytes[16];
  size_t count = 0;
  char pair[3] = {0, 0, 0};
  int collected = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    pair[collected++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (collected < 2) continue;
    collected = 0;
    if (count == 16) throw std::runtime_error("Invalid GUID. Too much hexes");
    unsigned value = 0;
    if (std::sscanf(pair, "%02X", &value) != 1) throw std::runtime_error("Invalid GUID. Format failed");
    bytes[count++] = static_cast<uint8_t>(value);
  }
  if (count < 16) throw std::runtime_error("Invalid GUID. Not enough hexes");
  std::memcpy(out, bytes, sizeof bytes);
}

result_t MakeBlGlobalsFactory(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<BlGlobalsImpl>(locator, out);
}
result_t MakeLpxcLastUpdateFactory(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<LpxcLastUpdateImpl>(locator, out);
}

void RegisterBlGlobals(IServiceLocator* locator) {
  // Failures leave as SystemException carrying this service's source name and message.
  RegisterLazyService(locator, kBlGlobalsClsid, ILarkspanBlGlobals::IID, MakeBlGlobalsFactory,
                      larkspan::source_names::kBlGlobals, u"BlGlobals registration failed");
}
void RegisterLpxcLastUpdate(IServiceLocator* locator) {
  RegisterLazyService(locator, kLpxcLastUpdateClsid, ILpxcLastUpdate::IID, MakeLpxcLastUpdateFactory,
                      larkspan::source_names::kLpxcLastUpdate, u"LpxcLastUpdate registration failed");
}

}  // namespace services
}  // namespace larkspan
