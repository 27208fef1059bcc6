#pragma once
// The contract with the outside updater and its update task: the settings the
// host hands them by pointer, the filter records of a run, the records of an
// installed component, and the interfaces on both sides. Plain C++, no Qt, so
// the outside modules can include it.
#include <cstdint>
#include <new>
#include <utility>

#include "outside/updater/update_results.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"

namespace updater {

// ---------------------------------------------------------------------------
// Settings of the updater

struct UpdateSource {
  uint32_t kind = 2;  // 2: the maker's servers; 3: a custom source
  yla::wstring_t address;
  yla::wstring_t diffsFolder;
  bool useProxy = false;
};

constexpr uint32_t kSourceServers = 2;
constexpr uint32_t kSourceCustom = 3;

struct UpdaterSettings {
  yla::vector_t<UpdateSource> sources{UpdateSource{}};
  uint32_t modeValue = 0;
  yla::wstring_t baseFolder{u"%BaseFolder%"};
  yla::wstring_t dataFolder{u"%DataFolder%"};
  yla::wstring_t tempFolder{u"%DataFolder%/temp/"};
  yla::wstring_t backupFolder;
  yla::wstring_t extraPath1;
  yla::wstring_t primaryIndexPath{u"index/u0607g.xml"};
  yla::wstring_t updaterConfigPath{u"bases/upd/updcfg.xml"};
  yla::wstring_t extraPath2;
  uint32_t connectionTimeout = 0;
  yla::wstring_t extraText1;
  bool extraFlag = false;
  yla::wstring_t extraText2;
};

// ---------------------------------------------------------------------------
// Settings of the update task

struct UniversalUpdateSourceEntry {
  uint32_t kind = 0;
  yla::wstring_t firstText;
  yla::wstring_t secondText;
  bool firstFlag = false;
  bool secondFlag = false;
};

// One selected index path; `filter` owns one of the filter records below.
struct UpdateFilterEntry {
  yla::wstring_t name;
  yla::anyptr_t filter;
  bool flag = false;
};

struct UniversalUpdateSettings {
  yla::vector_t<UniversalUpdateSourceEntry> sourceEntries;

 private:
  // Present only while hasUpdaterSettings is set.
  alignas(UpdaterSettings) unsigned char m_updaterSettings[sizeof(UpdaterSettings)];

 public:
  bool hasUpdaterSettings = false;
  yla::string_t narrowText;
  yla::vector_t<UpdateFilterEntry> filters;

  UniversalUpdateSettings() noexcept {}
  UniversalUpdateSettings(const UniversalUpdateSettings& other)
      : sourceEntries(other.sourceEntries), narrowText(other.narrowText), filters(other.filters) {
    if (other.hasUpdaterSettings) {
      new (m_updaterSettings) UpdaterSettings(*other.updaterSettings());
      hasUpdaterSettings = true;
    }
  }
  UniversalUpdateSettings& operator=(const UniversalUpdateSettings& other) {
    if (this == &other) return *this;
    sourceEntries = other.sourceEntries;
    AssignUpdaterSettings(other);
    narrowText = other.narrowText;
    filters = other.filters;
    return *this;
  }
  ~UniversalUpdateSettings() {
    // Reverse field order; the nested settings only when present.
    filters = yla::vector_t<UpdateFilterEntry>();
    narrowText = yla::string_t();
    ResetUpdaterSettings();
  }

  UpdaterSettings* updaterSettings() noexcept {
    return hasUpdaterSettings ? std::launder(reinterpret_cast<UpdaterSettings*>(m_updaterSettings)) : nullptr;
  }
  const UpdaterSettings* updaterSettings() const noexcept {
    return hasUpdaterSettings ? std::launder(reinterpret_cast<const UpdaterSettings*>(m_updaterSettings))
                              : nullptr;
  }
  void SetUpdaterSettings(const UpdaterSettings& value) {
    if (hasUpdaterSettings) {
      *updaterSettings() = value;
    } else {
      new (m_updaterSettings) UpdaterSettings(value);
      hasUpdaterSettings = true;
    }
  }
  void ResetUpdaterSettings() noexcept {
    if (!hasUpdaterSettings) return;
    updaterSettings()->~UpdaterSettings();
    hasUpdaterSettings = false;
  }

 private:
  void AssignUpdaterSettings(const UniversalUpdateSettings& other) {
    if (other.hasUpdaterSettings)
      SetUpdaterSettings(*other.updaterSettings());
    else
      ResetUpdaterSettings();
  }
};

// ---------------------------------------------------------------------------
// Filter records of a run. The module of the updater describes them to the
// host's meta-information registry under these ids.

constexpr uint32_t kApplicationFilterId = 0x2755e187;           // kind 2
constexpr uint32_t kApplicationComponentFilterId = 0x804ee3bc;  // kind 0
constexpr uint32_t kComponentFilterId = 0xf67487dd;             // kind 1

struct ApplicationFilter {
  yla::wstring_t filterText;
  uint8_t flagA = 0;
  uint8_t flagB = 1;
  uint8_t flagC = 1;
  uint8_t downloadPatches = 1;
  uint8_t flagE = 1;
};

struct ApplicationComponentFilter {
  yla::wstring_t filterText;
  uint8_t flagA = 0;
  uint8_t flagB = 1;
  uint8_t flagC = 1;
  uint8_t downloadPatches = 1;
  uint8_t flagE = 1;
  yla::vector_t<yla::wstring_t> textList;
  uint8_t flagF = 0;
};

struct ComponentFilter {
  yla::wstring_t filterText;
  uint8_t flagA = 0;
  uint8_t flagB = 1;
  uint8_t flagC = 1;
  uint8_t downloadPatches = 1;
  uint8_t flagE = 0;
  yla::vector_t<yla::wstring_t> textList;
  uint8_t flagF = 1;
  yla::wstring_t updatesFolder;
  uint8_t retranslateDiffs = 0;
  uint32_t numberA = 42;
  uint32_t numberB = 0;
  uint32_t numberC = 4096;
};

// ---------------------------------------------------------------------------
// Records of an installed component (descriptors in update_info_descriptors.cpp)

struct FileInfo {
  yla::wstring_t filename;
  yla::wstring_t path;
  int32_t status = 0;
  yla::wstring_t apply_reaction;
  uint64_t apply_period = 0;
  int32_t file_type = 0;
  yla::wstring_t fix_name;
};

struct UpdateInfo {
  yla::vector_t<FileInfo> files;
  yla::wstring_t component;
  uint64_t release_date = 0;
};

constexpr uint32_t kUpdateInfoId = 0x996cd465;
constexpr uint32_t kFileInfoId = 0x224bc44f;

// ---------------------------------------------------------------------------
// Interfaces

struct IUpdaterConstruct : yla::IObject {
  static constexpr yla::iid_t IID = 0x636b5b94;
  virtual yla::result_t Construct(const UpdaterSettings* settings) = 0;

 protected:
  ~IUpdaterConstruct() = default;
};

struct IUniversalUpdateAITaskConstruct : yla::IObject {
  static constexpr yla::iid_t IID = 0xd4a4b4ae;
  virtual yla::result_t Construct(const UniversalUpdateSettings* settings) = 0;

 protected:
  ~IUniversalUpdateAITaskConstruct() = default;
};

struct IUpdaterSettingsAccess : yla::IObject {
  static constexpr yla::iid_t IID = 0x78f71b26;
  virtual yla::result_t SetSettings(const UpdaterSettings* settings) = 0;
  virtual yla::result_t GetSettings(UpdaterSettings* settings) = 0;

 protected:
  ~IUpdaterSettingsAccess() = default;
};

struct IUniversalUpdateSettingsAccess : yla::IObject {
  static constexpr yla::iid_t IID = 0x0a441a58;
  virtual yla::result_t SetSettings(const UniversalUpdateSettings* settings) = 0;
  virtual yla::result_t GetSettings(UniversalUpdateSettings* settings) = 0;

 protected:
  ~IUniversalUpdateSettingsAccess() = default;
};

}  // namespace updater

namespace yla {

// Base of event sinks; its one operation answers 0.
struct IEvents : IObject {
  virtual result_t OnEventsReserved() = 0;

 protected:
  ~IEvents() = default;
};

}  // namespace yla

namespace updater {

// The updater's sink for installed components; called on the updater's threads.
struct IUpdateEvents : yla::IEvents {
  static constexpr yla::iid_t IID = 0xba5fafc2;
  virtual yla::result_t CheckInstalledComponent(const UpdateInfo* info) = 0;
  virtual yla::result_t ApplyUpdatedConfig(const yla::wstring_t& component) = 0;

 protected:
  ~IUpdateEvents() = default;
};

struct IUpdateEventsSource : yla::IObject {
  static constexpr yla::iid_t IID = 0xf0b820ec;
  virtual yla::result_t Subscribe(IUpdateEvents* sink) = 0;
  virtual yla::result_t Unsubscribe(IUpdateEvents* sink) = 0;

 protected:
  ~IUpdateEventsSource() = default;
};

constexpr yla::clsid_t kUpdaterClsid = 0x5f91964e;

// Descriptors of the installed-component records.
extern const yla::SerObjDescriptor kUpdateInfoDescriptor;
extern const yla::SerObjDescriptor kFileInfoDescriptor;

}  // namespace updater
