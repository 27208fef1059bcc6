// The agreements manager's statistics: a snapshot of all agreements at every
// registration, and handing the stored snapshots to the network-statement client.
#include <cstdio>

#include "common/agr_trace.h"
#include "vesk/facade/send_checker.h"
#include "manager/agreements_manager.h"

namespace licensing {
namespace agreements {

namespace {

// "0x" and the serialization id in lower-case hex without leading zeros.
yla::wstring_t StatisticKindKey() {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "0x%x", vesk::stat::AgreementAcceptanceStatistic::kSerializationId);
  yla::wstring_t key;
  // Each char is ASCII, so widening it one by one to char16_t keeps the same text.
  for (int i = 0; i < n; ++i) key.push_back(static_cast<char16_t>(text[i]));
  return key;
}

}  // namespace

// The caller holds m_managerLock and flushes. The new snapshot starts with sentCount 0 and goes to
// the end of the history.
void AgreementsManager::SaveStatisticsSnapshot() {
  persistent::StatisticsHistoryRecord record;
  yla::vector_t<vesk::stat::AcceptanceFact>& facts = record.statistic.acceptanceFacts;
  facts.reserve(static_cast<uint32_t>(m_agreements.size()));
  for (const auto& entry : m_agreements) {
    vesk::stat::AcceptanceFact fact;
    fact.agreementId = entry.first;
    fact.version = entry.second.agreement.version;
    fact.accepted = entry.second.accepted;
    fact.factModificationTime = entry.second.modificationTime;
    facts.push_back(std::move(fact));
  }

  persistent::StatisticsHistory history;
  m_persistentData.LoadStatisticsHistory(history);
  // A client that never lets statistics out must not make the history grow
  // without end: the oldest snapshots give way.
  if (history.records.size() >= kMaxHistoryRecords) {
    // Trims to one below the limit so that the push brings the history back to 100; e.g. 100
    // stored records drop 1, and 105 drop 6.
    const uint32_t drop = history.records.size() - (kMaxHistoryRecords - 1);
    AGR_TRACE(GetTracer(), kTraceWarning, "Statistics history is full, dropping ", drop, " oldest record(s)");
    history.records.erase(history.records.begin(), history.records.begin() + drop);
  }
  record.sentCount = 0;
  history.records.push_back(std::move(record));
  m_persistentData.SaveStatisticsHistory(history);
}

yla::result_t AgreementsManager::SendAgreementsStatistics() {
  try {
    AGR_TRACE(GetTracer(), kTraceInfo, "Sending Agreements statistics");
    std::lock_guard<std::recursive_mutex> lock(m_managerLock);

    yla::objptr_t<vesk::facade::ISendChecker> checker;
    yla::result_t r = GetLocator()->GetInterface(vesk::facade::ISendChecker::IID, 0, checker.receive_void());
    if (yla::Succeeded(r) && !checker) r = yla::eNoInterface;
    AGR_CHECK_RESULT(r, WideMessage("Failed to get VESK SendChecker"));

    persistent::StatisticsHistory history;
    m_persistentData.LoadStatisticsHistory(history);

    const yla::wstring_t key = StatisticKindKey();
    for (persistent::StatisticsHistoryRecord& record : history.records) {
      yla::objptr_t<vesk::facade::IStatisticObjectSender> sender;
      // The sender is asked for anew for each record. A record with no sender is skipped and keeps
      // its count.
      if (checker->GetSender(key.data(), key.data() + key.size(), sender.receive()) != yla::sOk || !sender) continue;
      const yla::anyptr_t described(&record.statistic, &vesk::stat::kAgreementAcceptanceStatisticDescriptor, nullptr);
      // Only a successful send counts toward m_statisticSendCount.
      if (yla::Succeeded(sender->Send(described))) ++record.sentCount;
    }

    yla::vector_t<persistent::StatisticsHistoryRecord>& records = history.records;
    uint32_t kept = 0;
    // Compacts in place, keeping the order of the remaining records; e.g. with a send count of 2,
    // a record sent twice goes. With a send count of 0, every record goes, sent or not.
    for (uint32_t i = 0; i < records.size(); ++i) {
      if (records[i].sentCount >= m_statisticSendCount) continue;
      if (kept != i) records[kept] = std::move(records[i]);
      ++kept;
    }
    records.erase(records.begin() + kept, records.end());

    // Saved and flushed even when nothing was sent.
    m_persistentData.SaveStatisticsHistory(history);
    m_persistentData.Flush();
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "SendAgreementsStatistics");
  }
}

}  // namespace agreements
}  // namespace licensing
