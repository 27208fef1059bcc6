#pragma once
// The installation id (BL globals) and the date of the last configuration
// self-update, both kept in "pstor.xml".
#include <cstdint>
#include <string>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"

namespace larkspan {
namespace services {

struct ILarkspanBlGlobals : yla::IObject {
  static constexpr yla::iid_t IID = 0x8830ba2a;
  // Copies the 16 bytes of the installation id.
  virtual yla::result_t GetPcid(uint8_t out[16]) = 0;

 protected:
  ~ILarkspanBlGlobals() = default;
};

struct ILpxcLastUpdate : yla::IObject {
  static constexpr yla::iid_t IID = 0x6cf2ebcc;
  // Seconds since 1970; saved before it is kept in memory.
  virtual yla::result_t SetLastUpdateDate(uint32_t date) = 0;
  virtual yla::result_t GetLastUpdateDate(uint32_t* out) = 0;

 protected:
  ~ILpxcLastUpdate() = default;
};

constexpr yla::clsid_t kBlGlobalsClsid = 0xfbec4be4;
constexpr yla::clsid_t kLpxcLastUpdateClsid = 0x39967339;

struct BlGlobalsState {
  uint8_t pcid[16];
};
struct LpxcLastUpdateStruct {
  uint32_t date;
};
extern const yla::SerObjDescriptor kBlGlobalsStateDescriptor;
extern const yla::SerObjDescriptor kLpxcLastUpdateStructDescriptor;

// Register a class factory and a service holder; the object is made on first
// request. Throw SystemException on failure.
void RegisterBlGlobals(yla::IServiceLocator* locator);
void RegisterLpxcLastUpdate(yla::IServiceLocator* locator);

// Class factories (tests and registration).
yla::result_t MakeBlGlobalsFactory(yla::IServiceLocator* locator, yla::IObjectFactory** out);
yla::result_t MakeLpxcLastUpdateFactory(yla::IServiceLocator* locator, yla::IObjectFactory** out);

// The bytes of a GUID text, pair by pair in text order; throws std::runtime_error
// "Invalid GUID. ..." unless exactly 16 bytes come out.
void PcidFromGuidText(const std::string& text, uint8_t out[16]);

}  // namespace services
}  // namespace larkspan
