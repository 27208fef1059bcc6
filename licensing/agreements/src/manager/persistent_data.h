#pragma once
// Loads and saves the manager's two nodes of the host's persistent storage,
// "AgreementsInfo" and "StatisticsHistory". Used under the manager's lock.
#include "licensing/agreements/persistent_records.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/storage.h"

namespace licensing {
namespace agreements {

constexpr const char* kAgreementsInfoNode = "AgreementsInfo";
constexpr const char* kStatisticsHistoryNode = "StatisticsHistory";

class PersistentData {
 public:
  // Takes the tracer, the persistent storage and the storage serializer;
  // throws CheckResultFailedException when one is missing.
  explicit PersistentData(yla::IServiceLocator* locator);
  PersistentData(const PersistentData&) = delete;
  PersistentData& operator=(const PersistentData&) = delete;

  // A missing or unreadable node leaves the record as the caller passed it.
  void LoadAgreementsInfo(persistent::AgreementsInfo& out);
  void LoadStatisticsHistory(persistent::StatisticsHistory& out);
  // Replace the whole node in the storage's memory; throw CheckResultFailedException
  // on failure. Nothing reaches the file until Flush, so an operation that saves
  // both nodes writes the host's file once.
  void SaveAgreementsInfo(const persistent::AgreementsInfo& info);
  void SaveStatisticsHistory(const persistent::StatisticsHistory& history);
  // Writes the host's file; throws CheckResultFailedException on failure.
  void Flush();

 private:
  void Load(const char* name, void* record, const yla::SerObjDescriptor& descriptor);
  void Save(const char* name, const void* record, const yla::SerObjDescriptor& descriptor);
  // Children of the storage root that carry `name`.
  uint32_t CountNodes(const char* name);

  yla::objptr_t<yla::ITracer> m_tracer;
  yla::objptr_t<yla::IStorage> m_storage;
  yla::objptr_t<yla::IStorageSerializer2> m_serializer;
};

}  // namespace agreements
}  // namespace licensing
