#pragma once
// What the updater module reports to the host and asks of it: the journal and
// result events it publishes to the host's report adapter (their codes are
// in update_results.h), the progress record
// of its update task, and the host's categories and client identity. The
// settings, filter records and update events live with the processor
// (outside/updater/updater_records.h). Field order and types bind both sides.
#include <cstdint>

#include "larkspan/product_version.h"
#include "outside/updater/update_results.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"

namespace updater {

constexpr uint32_t kJournalEventTypeA = 0x53f2c66c;
constexpr uint32_t kJournalEventTypeB = 0x2acf1ff4;

// Natural layout of this platform; the adapter reads only the named fields.
struct LegacyJournalEvent {
  uint32_t typeId = kJournalEventTypeA;
  int32_t code = 0;
  const char16_t* parameter = nullptr;  // UTF-16, not NUL-terminated
  uint32_t parameterLength = 0;         // in 16-bit units; 0: no parameter
  uint8_t reserved[56] = {};
  yla::wstring_t message;
  int32_t value = 0;  // the value of code 104
};

struct VornixResultEvent {
  int32_t result = 0;
};

struct ILegacyJournalEventSink : yla::IObject {
  static constexpr yla::iid_t IID = 0xbee8b83c;
  virtual yla::result_t Publish(const LegacyJournalEvent* event) = 0;

 protected:
  ~ILegacyJournalEventSink() = default;
};

struct IVornixResultEventSink : yla::IObject {
  static constexpr yla::iid_t IID = 0xa144d9f7;
  virtual yla::result_t Publish(const VornixResultEvent* event) = 0;

 protected:
  ~IVornixResultEventSink() = default;
};

// TaskProgressInfo::flags: `progress` is the percentage of the whole run (by
// the bytes it fetches) rather than the sub-task's, and is shown as it is.
constexpr uint32_t kProgressOfWholeRun = 1;

struct TaskProgressInfo {
  uint32_t flags = 0;
  // index * 100 / count of sub-tasks, plus the running sub-task's own
  // percent; with kProgressOfWholeRun, the percentage of the whole run
  uint32_t progress = 0;
  uint32_t word2 = 0;
  uint32_t speed = 0;  // bytes per second
  uint32_t subTaskIndex = 0;
  uint32_t word5 = 0;
  yla::wstring_t text1;
  yla::wstring_t text2;
};

struct IUpdateTaskStatistics : yla::IObject {
  static constexpr yla::iid_t IID = 0xce81be3f;
  virtual yla::result_t GetProgressInfo(TaskProgressInfo* info) = 0;

 protected:
  ~IUpdateTaskStatistics() = default;
};

// Filled by the host; its descriptor comes from the updater module's meta-information.
struct UpdateClientIdentity {
  static constexpr uint32_t kSerId = 0x6baf4409;
  uint8_t identityByte1 = 209;
  uint8_t identityByte2 = 5;
  uint8_t identityByte3 = 0;
  uint8_t identityByte4 = 0;
  uint8_t identityByte5 = 255;
  uint8_t clientPcid[16] = {};
  uint32_t versionMajor = LARKSPAN_VERSION_MAJOR;
  uint32_t versionMinor = LARKSPAN_VERSION_MINOR;
  uint32_t versionBuild = LARKSPAN_VERSION_BUILD;
  uint32_t versionRevision = LARKSPAN_VERSION_REVISION;
  uint32_t fixedValue1 = 0xabba;
  uint32_t fixedValue2 = 0xabccba;
  uint32_t fixedValue3 = 0xabcddcba;
};

struct IUpdateClientIdentityProvider : yla::IObject {
  static constexpr yla::iid_t IID = 0x9c1cc97e;
  virtual yla::result_t GetIdentityInfo(yla::anyptr_t* identity) = 0;

 protected:
  ~IUpdateClientIdentityProvider() = default;
};

}  // namespace updater

namespace app_core {
namespace service_manager {

struct UpdatableCategoryInfo {
  yla::string_t categoryName;
  yla::vector_t<yla::string_t> memberNames;
  uint32_t categoryValue = 0;
  yla::wstring_t categoryText;
};

struct IUpdatableCategoriesInfoProvider : yla::IObject {
  static constexpr yla::iid_t IID = 0x3c57cc54;
  virtual yla::result_t GetUpdatableCategories(yla::vector_t<UpdatableCategoryInfo>* categories) = 0;

 protected:
  ~IUpdatableCategoriesInfoProvider() = default;
};

}  // namespace service_manager
}  // namespace app_core
