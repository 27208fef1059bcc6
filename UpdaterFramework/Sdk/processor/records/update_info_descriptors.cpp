/*
 * Describes FileInfo and UpdateInfo to the serializer. Each field's entry gives its type code,
 * name, offset and size. UpdateInfo's files field is a nested vector of FileInfo records, read and
 * written through a vector helper that points back at the FileInfo descriptor.
 */
#include <cstddef>

#include "outside/updater/updater_records.h"

namespace updater {
namespace {

constexpr uint32_t kWideText = 64;
constexpr uint32_t kInt32 = 18;
constexpr uint32_t kDateTime = 39;

// Offset and size come from the struct itself, so a field that moves or changes size is picked up
// here without edits; the trailing slots stay null or zero.
#define UPDATER_FIELD(T, f, type, flags, info) \
  yla::SerFieldDescriptor { type, #f, flags, static_cast<uint32_t>(offsetof(T, f)), \
                            static_cast<uint32_t>(sizeof(T::f)), nullptr, nullptr, info, 0 }

const yla::SerObjDescriptorImpl<FileInfo> kFileInfoOps;
const yla::SerObjDescriptorImpl<UpdateInfo> kUpdateInfoOps;
const yla::SerObjDescriptor* const kFileInfoRef = &kFileInfoDescriptor;
// The helper gets the address of a pointer to the FileInfo descriptor, which is defined further
// down outside this namespace.
const yla::SerVectorHelperImpl<FileInfo> kFilesHelper(&kFileInfoRef);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const yla::SerFieldDescriptor kFileInfoFields[] = {
    UPDATER_FIELD(FileInfo, filename, kWideText, 0, nullptr),
    UPDATER_FIELD(FileInfo, path, kWideText, 0, nullptr),
    UPDATER_FIELD(FileInfo, status, kInt32, 0, nullptr),
    UPDATER_FIELD(FileInfo, apply_reaction, kWideText, 0, nullptr),
    UPDATER_FIELD(FileInfo, apply_period, kDateTime, 0, nullptr),
    UPDATER_FIELD(FileInfo, file_type, kInt32, 0, nullptr),
    UPDATER_FIELD(FileInfo, fix_name, kWideText, 0, nullptr),
    yla::SerFieldEnd(),
};

const yla::SerFieldDescriptor kUpdateInfoFields[] = {
    UPDATER_FIELD(UpdateInfo, files, kFileInfoId, yla::serflags::kNested | yla::serflags::kVector, &kFilesHelper),
    UPDATER_FIELD(UpdateInfo, component, kWideText, 0, nullptr),
    UPDATER_FIELD(UpdateInfo, release_date, kDateTime, 0, nullptr),
    yla::SerFieldEnd(),
};
#pragma GCC diagnostic pop

}  // namespace

// Each descriptor ties its id, name, record size, field table and create/destroy operations
// together.
const yla::SerObjDescriptor kFileInfoDescriptor{kFileInfoId, "FileInfo", sizeof(FileInfo), kFileInfoFields,
                                                &kFileInfoOps};
const yla::SerObjDescriptor kUpdateInfoDescriptor{kUpdateInfoId, "UpdateInfo", sizeof(UpdateInfo), kUpdateInfoFields,
                                                  &kUpdateInfoOps};

}  // namespace updater
