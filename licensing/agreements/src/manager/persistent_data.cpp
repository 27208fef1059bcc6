/*
 * Reads and writes the manager's records as named child nodes of the host's storage, through a
 * storage serializer. Load fills the caller's record from the node when it opens and otherwise
 * leaves the record untouched. Save serializes into a scratch tree, appends a fresh node, copies
 * the tree in, and then deletes the older nodes of the same name. Save and the loads touch only
 * the storage's memory; Flush writes the host's file. The constructor takes all three services at
 * once and throws if any is missing.
 */
#include "manager/persistent_data.h"

#include <cstring>
#include <vector>

#include "common/agr_trace.h"
#include "manager/scratch_storage.h"

namespace licensing {
namespace agreements {

namespace {

// A success code with a null pointer counts as eNoInterface; any failure throws with the caller's
// file and line.
template <class I>
yla::objptr_t<I> TakeService(yla::IServiceLocator* locator, yla::iid_t iid, const char* file, int32_t line,
                             const char* message) {
  yla::objptr_t<I> service;
  yla::result_t r = locator->GetInterface(iid, 0, service.receive_void());
  if (yla::Succeeded(r) && !service) r = yla::eNoInterface;
  if (yla::Failed(r)) ThrowCheckResult(file, line, r, WideMessage(message));
  return service;
}

}  // namespace

PersistentData::PersistentData(yla::IServiceLocator* locator)
    : m_tracer(TakeService<yla::ITracer>(locator, yla::ITracer::IID, YLA_SOURCE_FILE, __LINE__, "No tracer")),
      m_storage(TakeService<yla::IStorage>(locator, yla::IPersistentStorage::IID, YLA_SOURCE_FILE, __LINE__,
                                           "Failed to obtain an instance of IPersistentStorage")),
      m_serializer(TakeService<yla::IStorageSerializer2>(locator, yla::IStorageSerializer2::IID, YLA_SOURCE_FILE,
                                                         __LINE__,
                                                         "Failed to obtain an instance of IStorageSerializer")) {}

void PersistentData::LoadAgreementsInfo(persistent::AgreementsInfo& out) {
  Load(kAgreementsInfoNode, &out, persistent::kAgreementsInfoDescriptor);
}

void PersistentData::LoadStatisticsHistory(persistent::StatisticsHistory& out) {
  Load(kStatisticsHistoryNode, &out, persistent::kStatisticsHistoryDescriptor);
}

void PersistentData::SaveAgreementsInfo(const persistent::AgreementsInfo& info) {
  Save(kAgreementsInfoNode, &info, persistent::kAgreementsInfoDescriptor);
}

void PersistentData::SaveStatisticsHistory(const persistent::StatisticsHistory& history) {
  Save(kStatisticsHistoryNode, &history, persistent::kStatisticsHistoryDescriptor);
}

void PersistentData::Load(const char* name, void* record, const yla::SerObjDescriptor& descriptor) {
  yla::objptr_t<yla::IStorage> node;
  // With no stored data, as on a first run, the record stays as the caller passed it.
  if (yla::Failed(m_storage->OpenNode(name, node.receive())) || !node) return;
  yla::anyptr_t described(record, &descriptor, nullptr);
  // What could not be read stays as it was; the stored state is advisory.
  m_serializer->Deserialize(&described, node.get(), yla::kStorageSkipUniqueId, nullptr);
  described.object = nullptr;
}

// Each name is read with a size query first and then into a zero-filled buffer of that size; a
// name that fails either call is not counted.
uint32_t PersistentData::CountNodes(const char* name) {
  uint32_t count = 0, matching = 0;
  if (yla::Failed(m_storage->GetNodeCount(&count))) return 0;
  std::vector<char> buffer;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (yla::Failed(m_storage->GetNodeName(i, nullptr, &size)) || size == 0) continue;
    buffer.assign(size, '\0');
    if (yla::Failed(m_storage->GetNodeName(i, buffer.data(), &size))) continue;
    if (std::strcmp(buffer.data(), name) == 0) ++matching;
  }
  return matching;
}

// The record goes into a scratch tree first. Only when that worked is a new
// node appended and filled, and only then are the older nodes of that name
// (always ahead of it) deleted, so a failure at any step leaves the stored
// state readable as it was.
void PersistentData::Save(const char* name, const void* record, const yla::SerObjDescriptor& descriptor) {
  yla::objptr_t<ScratchStorage> scratch = yla::objptr_t<ScratchStorage>::adopt(ScratchStorage::CreateRoot());
  const yla::anyptr_t described(const_cast<void*>(record), &descriptor, nullptr);
  AGR_CHECK_RESULT(m_serializer->Serialize(&described, scratch.get(), yla::kStorageSkipUniqueId, nullptr),
                   WideMessage("Failed to serialize persistent data"));

  // Counted before CreateNode, so the new node is not among those deleted; e.g. one older node
  // leads to one DeleteNode after the copy.
  const uint32_t older = CountNodes(name);
  yla::objptr_t<yla::IStorage> node;
  yla::result_t r = m_storage->CreateNode(name, node.receive());
  if (yla::Succeeded(r) && !node) r = yla::eUnexpected;
  AGR_CHECK_RESULT(r, WideMessage("Failed to append node ", yla::string_t(name)));
  AGR_CHECK_RESULT(CopyScratchInto(scratch->Node(), node.get()), WideMessage("Failed to serialize persistent data"));
  node.reset();
  // Delete results are not checked; a node left over is counted and removed by the next Save of
  // that name.
  for (uint32_t i = 0; i < older; ++i) m_storage->DeleteNode(name);
}

// The only call here that writes the host's file.
void PersistentData::Flush() {
  AGR_CHECK_RESULT(m_storage->Flush(), WideMessage("Failed to flush persistent data"));
}

}  // namespace agreements
}  // namespace licensing
