/*
 * Declares the agreement record, its serialization descriptor and id, the interface that reads and
 * writes each field, and the registration call.
 */
#pragma once
// The host's store of the user's agreement answers, kept in "pstor.xml".
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"

// The offsets and sizes of these members feed the field descriptors, so each change here needs a
// matching entry in kStateFields; all fields start false or zero.
struct AgreementsState {
  bool eula = false;
  uint64_t eulaAcceptanceTime = 0;
  bool privacyPolicy = false;
  bool veskWasSet = false;
  bool vesk = false;
  uint64_t veskFactChangeTime = 0;
  uint64_t agreementManagerTaskStopTime = 0;
};

constexpr uint32_t kAgreementsStateId = 0xc0741621;
extern const yla::SerObjDescriptor kAgreementsStateDescriptor;

// Date-times count 100-ns intervals since 1601-01-01 UTC.
struct ILarkspanAgreements : yla::IObject {
  static constexpr yla::iid_t IID = 0x11866a3a;
  // Each setter saves the whole record before the value takes effect; each getter rejects a null
  // out with eInvalidArgument.
  virtual yla::result_t SetEula(bool value) = 0;
  virtual yla::result_t GetEula(bool* out) = 0;
  virtual yla::result_t SetEulaAcceptanceTime(const uint64_t& value) = 0;
  virtual yla::result_t GetEulaAcceptanceTime(uint64_t* out) = 0;
  virtual yla::result_t SetPrivacyPolicy(bool value) = 0;
  virtual yla::result_t GetPrivacyPolicy(bool* out) = 0;
  virtual yla::result_t SetVeskWasSet(bool value) = 0;
  virtual yla::result_t GetVeskWasSet(bool* out) = 0;
  virtual yla::result_t SetVeskFactChangeTime(const uint64_t& value) = 0;
  virtual yla::result_t GetVeskFactChangeTime(uint64_t* out) = 0;
  virtual yla::result_t SetVesk(bool value) = 0;
  virtual yla::result_t GetVesk(bool* out) = 0;
  virtual yla::result_t SetAgreementManagerTaskStopTime(const uint64_t& value) = 0;
  virtual yla::result_t GetAgreementManagerTaskStopTime(uint64_t* out) = 0;

 protected:
  ~ILarkspanAgreements() = default;
};

// The same id names both the registered factory and the service holder.
constexpr yla::clsid_t kLarkspanAgreementsClsid = 0xadf6687e;

// Registers the store's factory and service holder; throws on failure.
void RegisterAgreements(yla::IServiceLocator* locator);
