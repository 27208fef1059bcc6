/*
 * Keeps the agreements named in the host's settings, applies acceptance facts to them, and keeps a
 * set of permitted feature ids that CheckPermission reads. ApplySettings builds new records and
 * rules in locals, merges the stored states under m_managerLock, links each agreement to the rules
 * that name it, and swaps everything in. A stored entry whose version differs becomes a
 * not-accepted fact, applied after the swap. ApplyAcceptanceFacts updates the records, re-decides
 * only the features whose rules name a changed agreement, saves a statistics snapshot and the
 * states, flushes once and sends events. m_managerLock is always taken before m_permissionsLock.
 */
#include "manager/agreements_manager.h"

#include <cstdio>
#include <utility>

#include "common/agr_trace.h"
#include "vesk_tools/json_helpers.h"
#include "yla/util/datetime.h"

namespace licensing {
namespace agreements {

namespace {

// Traced once by each Construct, before the settings are applied.
constexpr const char* kBuildIdentification = "Larkspan agreements library, delivery kit Larkspan 1.0.0";

// "2024-03-05T07:08:09.010Z" for a time in 100-ns units since 1601-01-01 UTC.
struct UtcText {
  explicit UtcText(uint64_t time) {
    // Whole milliseconds are kept and the rest of the ticks dropped, e.g. 10,000 ticks make 1 ms.
    const uint64_t ms = time / 10000;
    const uint64_t seconds = ms / 1000;
    // Days since 1970-01-01, then the civil date (proleptic Gregorian).
    const int64_t z = static_cast<int64_t>(seconds / 86400) - 134774 + 719468;
    // Floor division, so a negative day count falls into the previous 400-year era rather than
    // rounding toward zero.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years are counted from March here, so mp 0 is March and mp 10 and 11 are January and
    // February; e.g. doy 0 gives mp 0, day 1, month 3.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year, since the counted year began the March
    // before.
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const uint64_t secondOfDay = seconds % 86400;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60),
                  static_cast<int>(ms % 1000));
  }
  // The 24-character text and its terminator fit with room to spare.
  char text[40];
};

const char* StateText(bool accepted) { return accepted ? "accepted" : "not accepted"; }

// Pattern of the settings dump: readable JSON, the unique ids left out.
yla::JsonStorageOptions SettingsJsonOptions() {
  yla::JsonStorageOptions options;
  options.valueIndent = 4;
  options.itemIndent = 4;
  options.skipUniqueId = true;
  options.useArrow = false;
  return options;
}

// The id, version and state of every known agreement, in the record type of
// the asking product area. The caller holds the manager lock.
template <class Map, class Record>
void AppendAgreementStates(const Map& agreements, yla::vector_t<Record>& out) {
  for (const auto& entry : agreements) {
    Record record;
    record.agreementId = entry.first;
    record.version = entry.second.agreement.version;
    record.accepted = entry.second.accepted;
    out.push_back(std::move(record));
  }
}

}  // namespace

// m_persistentData is built first and throws if the tracer, storage or serializer is missing; this
// body then throws if the subscription is missing.
AgreementsManager::AgreementsManager(yla::IServiceLocator* locator)
    : ObjectRootEx(locator), m_persistentData(locator) {
  yla::objptr_t<IAcceptanceFactChangedEventSubscription> subscription;
  yla::result_t r = locator->GetInterface(IAcceptanceFactChangedEventSubscription::IID, 0, subscription.receive_void());
  // A success code with a null pointer is treated as a missing interface, so the check below
  // catches it too.
  if (yla::Succeeded(r) && !subscription) r = yla::eNoInterface;
  AGR_CHECK_RESULT(r, WideMessage("Failed to get AgreementChangedEventsSubscription"));
  m_batchEventSender = yla::objptr_t<IBatchEventSender>::adopt(
      yla::query_interface_cast<IBatchEventSender>(subscription.get()));
}

AgreementsManager::~AgreementsManager() = default;

// --- settings ---------------------------------------------------------------

yla::result_t AgreementsManager::Construct(const AgreementsManagerSettings& settings) {
  try {
    AGR_TRACE(GetTracer(), kTraceInfo, kBuildIdentification);
    AGR_TRACE(GetTracer(), kTraceInfo, "Constructing AgreementManager");
    // notify is false: version resets found in storage are applied without pushing events.
    ApplySettings(settings, false);
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "Construct");
  }
}

yla::result_t AgreementsManager::SetSettings(const AgreementsManagerSettings& settings) {
  try {
    AGR_TRACE(GetTracer(), kTraceInfo, "Resetting AgreementsManager settings");
    // notify is true: version resets found in storage reach subscribers as not-accepted facts.
    ApplySettings(settings, true);
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "SetSettings");
  }
}

// Leaves out untouched.
yla::result_t AgreementsManager::GetSettings(AgreementsManagerSettings&) { return yla::eNotImplemented; }

void AgreementsManager::TraceSettings(const AgreementsManagerSettings& settings) {
  yla::TraceMessage message(GetTracer(), kTraceInfo);
  // Returns before any JSON is built when the message reports it cannot be written.
  if (!message) return;
  yla::string_t json;
  try {
    const yla::SerObjDescriptor* descriptor =
        vesk_tools::GetMetaInfo(GetLocator(), AgreementsManagerSettings::kSerializationId);
    const yla::anyptr_t described(const_cast<AgreementsManagerSettings*>(&settings), descriptor, nullptr);
    vesk_tools::SerializeToJson(GetLocator(), described, SettingsJsonOptions(), json);
  } catch (const yla::Exception& e) {
    // The dump is only for the trace: the settings are applied all the same.
    message.Write(kTracePrefix, "[", YLA_SOURCE_FILE, ":", __LINE__, "] ", "Settings cannot be written as JSON: ", e);
    message.Commit();
    return;
  } catch (const std::exception& e) {
    message.Write(kTracePrefix, "[", YLA_SOURCE_FILE, ":", __LINE__, "] ", "Settings cannot be written as JSON: ",
                  e.what());
    message.Commit();
    return;
  }
  message.Write(kTracePrefix, "[", YLA_SOURCE_FILE, ":", __LINE__, "] ", "Settings = \n", json);
  message.Commit();
}

// A throw before the swap, such as a rule naming an unknown agreement, leaves the previous
// agreements, rules and permissions in place.
void AgreementsManager::ApplySettings(const AgreementsManagerSettings& settings, bool notify) {
  TraceSettings(settings);

  const AgreementsConfiguration& data = settings.agreementsData;
  yla::vector_t<FeatureRule> rules;
  // The four rule lists are joined into one vector, general rules last; every rule counts alike
  // when a feature is decided.
  rules.reserve(data.veskRules.size() + data.ipmRules.size() + data.rnxRules.size() + data.rules.size());
  for (const yla::vector_t<FeatureRule>* list : {&data.veskRules, &data.ipmRules, &data.rnxRules, &data.rules})
    rules.append(list->data(), list->size());

  AgreementMap agreements;
  for (const Agreement& agreement : data.existingAgreements) {
    if (agreements.count(agreement.id)) continue;  // the first entry of an id wins
    AgreementRecord record;
    record.agreement = agreement;
    agreements.emplace(agreement.id, std::move(record));
  }

  // Taken only after the trace and the local building, so only the storage load and the commit run
  // under it.
  std::lock_guard<std::recursive_mutex> lock(m_managerLock);

  persistent::AgreementsInfo stored;
  // A missing node leaves stored empty, so every agreement starts not accepted with time 0.
  m_persistentData.LoadAgreementsInfo(stored);
  yla::vector_t<AcceptanceFact> resets;
  for (const persistent::Agreement& entry : stored.agreements) {
    auto it = agreements.find(entry.id);
    if (it == agreements.end()) {
      AGR_TRACE(GetTracer(), kTraceWarning, "Unknown agreement ", entry.id, " was found in persistent storage, skipping");
      continue;
    }
    AgreementRecord& record = it->second;
    // A matching version restores the stored state. A changed version leaves the record not
    // accepted with time 0 and queues a reset fact.
    if (entry.version == record.agreement.version) {
      record.modificationTime = entry.modificationTimestamp;
      record.accepted = entry.accepted;
      continue;
    }
    AGR_TRACE(GetTracer(), kTraceInfo, "The version of the agreement \"", entry.id, "\" has changed from \"",
              entry.version, "\" to \"", record.agreement.version, "\"");
    AcceptanceFact reset;
    reset.agreementId = entry.id;
    // The reset's time becomes the record's modificationTime once it is applied.
    reset.factModiticationDate = yla::NowSince1601();
    reset.accepted = false;
    resets.push_back(reset);
  }

  FeatureSet permitted;
  for (const FeatureRule& rule : rules) {
    for (const RequiredAgreements& set : rule.requiredAgreementsSet) {
      for (const yla::string_t& id : set.agreements) {
        auto it = agreements.find(id);
        // Thrown before anything is committed, so the manager keeps its previous settings.
        if (it == agreements.end()) ThrowCheckFailed(YLA_SOURCE_FILE, __LINE__, WideMessage("Unknown agreement ", id));
        std::vector<const FeatureRule*>& dependent = it->second.dependentRules;
        bool present = false;
        // Each rule is listed once per agreement, even when several of its sets name that
        // agreement.
        for (const FeatureRule* r : dependent) present = present || r == &rule;
        if (!present) dependent.push_back(&rule);
      }
    }
    // Decided before the resets are applied; the resets then re-decide the features they touch.
    if (IsRuleSatisfied(rule, agreements)) permitted.insert(rule.featureId);
  }

  // Commit. The rules change place by exchange of storage, so the records'
  // rule references stay valid.
  m_agreements.swap(agreements);
  // SendAgreementsStatistics drops a snapshot once it has been sent this many times.
  m_statisticSendCount = settings.agreementStatisticSendPolicy.count;
  m_featureRules.swap(rules);
  {
    // Taken inside m_managerLock, in the order the header sets.
    std::lock_guard<std::recursive_mutex> permissionsLock(m_permissionsLock);
    m_permittedFeatures.swap(permitted);
  }

  // Runs after the commit because ApplyAcceptanceFacts looks the ids up in m_agreements; the
  // recursive mutex lets it take m_managerLock again.
  if (!resets.empty()) ApplyAcceptanceFacts(resets.begin(), resets.end(), notify);
}

// --- facts -------------------------------------------------------------------

yla::result_t AgreementsManager::RegisterAcceptanceFact(const AcceptanceFact& fact) {
  try {
    // A one-element range over the single fact.
    ApplyAcceptanceFacts(&fact, &fact + 1, true);
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "RegisterAcceptanceFacts");
  }
}

yla::result_t AgreementsManager::RegisterAcceptanceFacts(const yla::vector_t<AcceptanceFact>& facts) {
  try {
    ApplyAcceptanceFacts(facts.begin(), facts.end(), true);
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "RegisterAcceptanceFacts");
  }
}

void AgreementsManager::ApplyAcceptanceFacts(const AcceptanceFact* first, const AcceptanceFact* last, bool notify) {
  // An empty range returns before any trace, lock, save or event.
  if (first == last) return;
  AGR_TRACE(GetTracer(), kTraceInfo, "Registering ", static_cast<unsigned>(last - first), " acceptance fact(s)");
  {
    std::lock_guard<std::recursive_mutex> lock(m_managerLock);
    // Every id is checked before any record changes, so one unknown id rejects the whole batch
    // with eInvalidArgument.
    for (const AcceptanceFact* fact = first; fact != last; ++fact)
      if (!m_agreements.count(fact->agreementId))
        ThrowCheckResult(YLA_SOURCE_FILE, __LINE__, yla::eInvalidArgument,
                         WideMessage("Unknown agreement: ", fact->agreementId));

    FeatureSet affected;
    for (const AcceptanceFact* fact = first; fact != last; ++fact) {
      AGR_TRACE(GetTracer(), kTraceInfo, "Registering acceptance fact for ", fact->agreementId, ", state = ",
                StateText(fact->accepted));
      // Cannot miss after the check above. Facts apply in range order, so with two facts for one
      // id the later one stays.
      AgreementRecord& record = m_agreements.find(fact->agreementId)->second;
      record.modificationTime = fact->factModiticationDate;
      record.accepted = fact->accepted;
      // Only features whose rules name a changed agreement are re-decided; a fact for an agreement
      // no rule names leaves the permitted set as it was.
      for (const FeatureRule* rule : record.dependentRules) affected.insert(rule->featureId);
    }

    // Every rule of an affected feature counts, as when the settings were applied.
    std::vector<std::pair<uint32_t, bool>> decisions;
    decisions.reserve(affected.size());
    for (uint32_t featureId : affected)
      decisions.emplace_back(featureId, IsFeaturePermitted(featureId, m_featureRules, m_agreements));
    {
      // The decisions are made before this lock is taken, so CheckPermission waits only for the
      // set updates.
      std::lock_guard<std::recursive_mutex> permissionsLock(m_permissionsLock);
      for (const auto& decision : decisions) {
        if (decision.second)
          m_permittedFeatures.insert(decision.first);
        else
          m_permittedFeatures.erase(decision.first);
      }
    }

    // Both saves change only the storage's memory; one flush writes the file.
    SaveStatisticsSnapshot();
    try {
      SaveAgreementsInfo();
    } catch (...) {
      // The snapshot is whole: it is stored all the same, and the failure of
      // the states is what the caller hears.
      try {
        m_persistentData.Flush();
      } catch (...) {
        // The states' failure, rethrown below, is the one the caller must hear.
      }
      throw;
    }
    m_persistentData.Flush();
    // Pushed under the lock and after the flush, so only stored facts are queued, in registration
    // order.
    if (notify) m_batchEventSender->Push(first, last);
  }
  // Runs after m_managerLock is released; a throw before this point sends nothing.
  if (notify) m_batchEventSender->SendBatch();
}

// Writes every configured agreement, never-accepted ones included, so stored entries for
// agreements no longer configured disappear at the next save.
void AgreementsManager::SaveAgreementsInfo() {
  persistent::AgreementsInfo info;
  info.agreements.reserve(static_cast<uint32_t>(m_agreements.size()));
  for (const auto& entry : m_agreements) {
    persistent::Agreement stored;
    stored.id = entry.first;
    stored.version = entry.second.agreement.version;
    stored.modificationTimestamp = entry.second.modificationTime;
    stored.accepted = entry.second.accepted;
    info.agreements.push_back(std::move(stored));
  }
  m_persistentData.SaveAgreementsInfo(info);
}

// A record with no fact shows time 0: day 0 gives z 584694, era 4, doe 306, mp 10, so month 1, day
// 1, year 1601, i.e. 1601-01-01T00:00:00.000Z.
void AgreementsManager::TraceRecord(const AgreementRecord& record) {
  AGR_TRACE(GetTracer(), kTraceInfo, "Agreement ", record.agreement.id, " is ", StateText(record.accepted),
            ", modification date = ", UtcText(record.modificationTime).text);
}

// Order follows the unordered map, so it is unspecified, as in the other lists below.
yla::result_t AgreementsManager::GetAgreements(yla::vector_t<Agreement>& out) {
  try {
    out.clear();
    std::lock_guard<std::recursive_mutex> lock(m_managerLock);
    out.reserve(static_cast<uint32_t>(m_agreements.size()));
    for (const auto& entry : m_agreements) out.push_back(entry.second.agreement);
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "GetAgreements");
  }
}

// An unknown id returns eNotFound and leaves out unchanged.
yla::result_t AgreementsManager::GetAcceptanceFact(const yla::string_t& agreementId, AcceptanceFact& out) {
  try {
    AGR_TRACE(GetTracer(), kTraceInfo, "Acceptance fact for ", agreementId, " requested");
    std::lock_guard<std::recursive_mutex> lock(m_managerLock);
    auto it = m_agreements.find(agreementId);
    if (it == m_agreements.end()) {
      AGR_TRACE(GetTracer(), kTraceError, "Agreement ", agreementId, " was not found");
      return yla::eNotFound;
    }
    AcceptanceFact fact;
    fact.agreementId = agreementId;
    fact.factModiticationDate = it->second.modificationTime;
    fact.accepted = it->second.accepted;
    // The fact is built in a local, so out changes only once it is complete.
    out = std::move(fact);
    TraceRecord(it->second);
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "GetAcceptanceFact");
  }
}

yla::result_t AgreementsManager::GetAllAcceptanceFacts(yla::vector_t<AcceptanceFact>& out) {
  try {
    AGR_TRACE(GetTracer(), kTraceInfo, "All acceptance facts requested");
    out.clear();
    std::lock_guard<std::recursive_mutex> lock(m_managerLock);
    for (const auto& entry : m_agreements) {
      TraceRecord(entry.second);
      AcceptanceFact fact;
      fact.agreementId = entry.first;
      fact.factModiticationDate = entry.second.modificationTime;
      fact.accepted = entry.second.accepted;
      out.push_back(std::move(fact));
    }
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "GetAllAcceptanceFacts");
  }
}

yla::result_t AgreementsManager::GetAgreementFacts(
    yla::vector_t<in_product_marketing::requirements::AgreementFactRecord>& out) {
  try {
    AGR_TRACE(GetTracer(), kTraceInfo, "IPM requested agreement facts");
    out.clear();
    std::lock_guard<std::recursive_mutex> lock(m_managerLock);
    AppendAgreementStates(m_agreements, out);
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "GetAgreementFacts");
  }
}

// Same fields as GetAgreementFacts through AppendAgreementStates; only the record type differs.
yla::result_t AgreementsManager::GetAllUserAgreements(yla::vector_t<facade::product::UserAgreementRecord>& out) {
  try {
    AGR_TRACE(GetTracer(), kTraceInfo, "User agreements requested");
    out.clear();
    std::lock_guard<std::recursive_mutex> lock(m_managerLock);
    AppendAgreementStates(m_agreements, out);
    return yla::sOk;
  } catch (...) {
    return TraceManagerException(GetTracer(), "GetAllUserAgreements");
  }
}

// --- permissions ------------------------------------------------------------

bool AgreementsManager::IsRuleSatisfied(const FeatureRule& rule, const AgreementMap& agreements) {
  // A rule with no sets needs no agreement and always holds.
  if (rule.requiredAgreementsSet.empty()) return true;
  // Sets are alternatives: one set whose agreements are all accepted is enough, e.g. sets {A, B}
  // and {C} hold with only C accepted. An unknown id fails its set; an empty set holds.
  for (const RequiredAgreements& set : rule.requiredAgreementsSet) {
    bool holds = true;
    for (const yla::string_t& id : set.agreements) {
      auto it = agreements.find(id);
      if (it == agreements.end() || !it->second.accepted) {
        holds = false;
        break;
      }
    }
    if (holds) return true;
  }
  return false;
}

// Any satisfied rule with the id permits the feature; an id with no rule is not permitted.
bool AgreementsManager::IsFeaturePermitted(uint32_t featureId, const yla::vector_t<FeatureRule>& rules,
                                           const AgreementMap& agreements) {
  for (const FeatureRule& rule : rules)
    if (rule.featureId == featureId && IsRuleSatisfied(rule, agreements)) return true;
  return false;
}

// Reads only the set kept under m_permissionsLock, so it never waits for storage work under
// m_managerLock. sOk means permitted; sFalse means not permitted or unknown.
yla::result_t AgreementsManager::CheckPermission(uint32_t featureId) {
  std::lock_guard<std::recursive_mutex> lock(m_permissionsLock);
  return m_permittedFeatures.count(featureId) ? yla::sOk : yla::sFalse;
}

}  // namespace agreements
}  // namespace licensing
