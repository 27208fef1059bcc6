/*
 * Describes four records, three update filters and the client identity, to the serializer the host
 * builds them with. Each record has a field table ending in SerFieldEnd and an entry in
 * kDescriptors with its id, name, size and helper; EnumerateIds and GetMetaInfo both read that one
 * table.
 */
#include "component/updater_descriptors.h"

#include <cstddef>
#include <iterator>

#include "outside/updater/updater_records.h"
#include "outside/updater/updater_reporting.h"

namespace updater_module {

namespace {

using yla::SerFieldDescriptor;
using yla::SerObjDescriptor;
namespace sf = yla::serflags;

// Type codes written into the type slot of each field descriptor.
constexpr uint32_t kWideText = 64;
constexpr uint32_t kByte = 2;
constexpr uint32_t kUInt32 = 4;

// Builds one field descriptor: the member's name as text, with offset and size read from the
// struct so they follow its layout; info is the helper for vector and array fields.
#define UPDATER_FIELD(T, member, type, flags, info) \
  SerFieldDescriptor { (type), #member, (flags), uint32_t(offsetof(T, member)), uint32_t(sizeof(T::member)), nullptr, nullptr, (info), 0 }

// Helper for fields that are vectors of wide text, shared by both textList fields.
const yla::SerVectorHelperImpl<yla::wstring_t> kTextVector;
// Helper for the 16-byte pcid array of the client identity.
const yla::SerArrayHelperImpl<uint8_t, 16> kPcidArray;

const yla::SerObjDescriptorImpl<updater::ApplicationFilter> kApplicationFilterHelper;
const yla::SerObjDescriptorImpl<updater::ApplicationComponentFilter> kApplicationComponentFilterHelper;
const yla::SerObjDescriptorImpl<updater::ComponentFilter> kComponentFilterHelper;
const yla::SerObjDescriptorImpl<updater::UpdateClientIdentity> kIdentityHelper;

// The first six fields every filter shares, by member name, so each filter struct must have all
// six.
#define FILTER_HEAD(T)                                 \
  UPDATER_FIELD(T, filterText, kWideText, 0, nullptr), \
  UPDATER_FIELD(T, flagA, kByte, 0, nullptr),          \
  UPDATER_FIELD(T, flagB, kByte, 0, nullptr),          \
  UPDATER_FIELD(T, flagC, kByte, 0, nullptr),          \
  UPDATER_FIELD(T, downloadPatches, kByte, 0, nullptr), \
  UPDATER_FIELD(T, flagE, kByte, 0, nullptr)

const SerFieldDescriptor kApplicationFilterFields[] = {FILTER_HEAD(updater::ApplicationFilter), yla::SerFieldEnd()};

// The shared six plus textList and flagF, eight fields in all.
const SerFieldDescriptor kApplicationComponentFilterFields[] = {
    FILTER_HEAD(updater::ApplicationComponentFilter),
    UPDATER_FIELD(updater::ApplicationComponentFilter, textList, kWideText, sf::kVector, &kTextVector),
    UPDATER_FIELD(updater::ApplicationComponentFilter, flagF, kByte, 0, nullptr),
    yla::SerFieldEnd()};

// Thirteen fields: the shared six, textList, flagF, updatesFolder, retranslateDiffs and three
// 32-bit numbers.
const SerFieldDescriptor kComponentFilterFields[] = {
    FILTER_HEAD(updater::ComponentFilter),
    UPDATER_FIELD(updater::ComponentFilter, textList, kWideText, sf::kVector, &kTextVector),
    UPDATER_FIELD(updater::ComponentFilter, flagF, kByte, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, updatesFolder, kWideText, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, retranslateDiffs, kByte, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, numberA, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, numberB, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, numberC, kUInt32, 0, nullptr),
    yla::SerFieldEnd()};

// Thirteen fields, as the tests check; clientPcid, at index 5, is marked as an array and uses the
// 16-element helper.
const SerFieldDescriptor kIdentityFields[] = {
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte1, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte2, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte3, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte4, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte5, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, clientPcid, kByte, sf::kArray, &kPcidArray),
    UPDATER_FIELD(updater::UpdateClientIdentity, versionMajor, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, versionMinor, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, versionBuild, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, versionRevision, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, fixedValue1, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, fixedValue2, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, fixedValue3, kUInt32, 0, nullptr),
    yla::SerFieldEnd()};

// The order here is the order EnumerateIds reports, and lookups return the first entry with a
// given id.
const SerObjDescriptor kDescriptors[] = {
    {updater::kApplicationFilterId, "ApplicationFilter", sizeof(updater::ApplicationFilter), kApplicationFilterFields,
     &kApplicationFilterHelper},
    {updater::kApplicationComponentFilterId, "ApplicationComponentFilter",
     sizeof(updater::ApplicationComponentFilter), kApplicationComponentFilterFields,
     &kApplicationComponentFilterHelper},
    {updater::kComponentFilterId, "ComponentFilter", sizeof(updater::ComponentFilter), kComponentFilterFields,
     &kComponentFilterHelper},
    {updater::UpdateClientIdentity::kSerId, "UpdateClientIdentity", sizeof(updater::UpdateClientIdentity),
     kIdentityFields, &kIdentityHelper},
};

}  // namespace

// A linear scan of the four entries; an unknown id gives null.
const yla::SerObjDescriptor* FindUpdaterDescriptor(uint32_t id) {
  for (const SerObjDescriptor& d : kDescriptors)
    if (d.SerializationId == id) return &d;
  return nullptr;
}

yla::result_t UpdaterMetaInfoProvider::EnumerateIds(yla::vector_t<uint32_t>* ids) {
  if (!ids) return yla::eInvalidArgument;
  try {
    // Appends after whatever ids already holds: a vector with 2 ids reserves 6 and ends with 6.
    ids->reserve(ids->size() + static_cast<uint32_t>(std::size(kDescriptors)));
    for (const SerObjDescriptor& d : kDescriptors) ids->push_back(d.SerializationId);
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
  return yla::sOk;
}

yla::result_t UpdaterMetaInfoProvider::GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) {
  if (!out) return yla::eInvalidArgument;
  *out = FindUpdaterDescriptor(id);
  // *out is written even on failure, null for an unknown id.
  return *out ? yla::sOk : yla::eNotFound;
}

}  // namespace updater_module
