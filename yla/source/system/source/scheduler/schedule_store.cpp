/*
 * Holds every schedule entry in one vector, computes each entry's next fire time through
 * firetime::NextFireTime, and keeps the earliest of them in m_nearestFireTime for the scheduler to
 * wait on. Removed entries stay in the vector flagged kDeleted, so indices handed out by
 * GetFiredSchedules stay valid until the matching ScheduleDone or ScheduleFailed call. Every
 * public method locks the recursive mutex. SetSchedule, RemoveSchedule and GetFiredSchedules first
 * run DetectTimeShift and recompute local-time schedules when the zone offset changed or the clock
 * went back. SaveToStorage writes the live entries under the node "schedules", and LoadFromStorage
 * appends them back, skipping unknown, periodless and duplicate ones.
 */
#include "schedule_store.h"

#include <cstdio>
#include <cstdlib>

#include "fire_time.h"
#include "schedule_text.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/system/scheduler/calendar.h"
#include "yla/util/datetime.h"

namespace yla {

namespace {

using schedtext::kPrefix;
constexpr const char* kSchedulesNode = "schedules";
constexpr const char* kDescriptorNode = "descriptor";
constexpr uint32_t kDefaultDuration = 86399;
// 127 sets the seven low bits and 0x7FFFFFFF the 31 low bits: the full masks SetWholeDayConditions
// uses for a window on every day.
constexpr uint32_t kAllWeekDays = 127;
constexpr uint32_t kAllMonthDays = 0x7FFFFFFF;

using schedtime::IsSet;
using schedtime::kNoTime;

using schedtext::HexCode;

// Periodic kinds need a period to step by.
bool HasValidPeriod(const anyptr_t& holder) {
  switch (holder.descriptor->SerializationId) {
    case SecondsSchedule::kSerializationId:
      // A zero period is refused: SetSchedule answers eInvalidArgument and LoadFromStorage skips
      // the entry. Kinds without a period always pass.
      return static_cast<const SecondsSchedule*>(holder.object)->periodInSeconds != 0;
    case DailySchedule::kSerializationId:
      return static_cast<const DailySchedule*>(holder.object)->periodInDays != 0;
    default:
      return true;
  }
}

bool IsKnownSchedule(const anyptr_t& holder) {
  // All three must hold: a held object, a descriptor, and a descriptor id among the kinds
  // FindScheduleDescriptor knows.
  return holder.object && holder.descriptor && FindScheduleDescriptor(holder.descriptor->SerializationId);
}

// A whole-day window on every day, so a schedule with no window of its own fires.
void SetWholeDayConditions(ScheduleConditions& c) {
  c.from = 0;
  c.duration = kDefaultDuration;
  c.weekDays = kAllWeekDays;
  c.monthDays = kAllMonthDays;
}

// The id written for the held schedule, for a kind nobody describes.
uint32_t StoredScheduleId(IStorage* entryNode) {
  // Reads the id straight from the raw nodes schedule/schedule/unique_id below the entry node, for
  // an entry that deserialized without a descriptor. Any failing step or a non-U32 value gives 0,
  // which is only traced.
  objptr_t<IStorage> descriptorNode, scheduleNode;
  if (Failed(entryNode->OpenNode("schedule", descriptorNode.receive()))) return 0;
  if (Failed(descriptorNode->OpenNode("schedule", scheduleNode.receive()))) return 0;
  variant_t id;
  VariantSetU32(&id, 0);
  if (Failed(scheduleNode->GetValue("unique_id", &id, nullptr)) || id.type != vt::kU32) return 0;
  return id.u32;
}

}  // namespace

ScheduleStore::ScheduleStore(ITracer* tracer, IAllocator* allocator)
    : m_tracer(tracer), m_allocator(allocator), m_nearestFireTime(kNoTime) {
  m_storeStart = Now();
  // The store start feeds every RuleInput, and its whole seconds modulo 0x7FFFFFFF seed the random
  // postpone mix in UpdateNextFireTime.
  m_randomSeed = static_cast<uint32_t>((m_storeStart / schedtime::kTicksPerSecond) % 0x7FFFFFFF);
  // The clock-back reference is assigned only here, so DetectTimeShift compares every later
  // reading with the time of the store's construction.
  m_timeShiftReference = schedtime::ToInterface(m_storeStart);
  // Moves m_utcOffset from 0 to the current zone offset; any shift reported here is ignored
  // because no fire time exists yet.
  DetectTimeShift(m_storeStart);
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "UTC<->Local: ", static_cast<long long>(m_utcOffset));
}

ScheduleStore::~ScheduleStore() = default;

int64_t ScheduleStore::Now() const { return static_cast<int64_t>(RealtimeClockNow()); }

bool ScheduleStore::MayFire(const ScheduleEntry& e) const {
  // An entry may fire only when it is enabled and none of deleted, in delivery or temporarily
  // disabled is set. The same test picks the entries that count toward the nearest time.
  return !e.isDisabled && (e.stateFlags & (entrystate::kDeleted | entrystate::kInDelivery |
                                           entrystate::kTemporarilyDisabled)) == 0;
}

const ScheduleBase& ScheduleStore::Base(const ScheduleEntry& e) const {
  return *static_cast<const ScheduleBase*>(e.schedule.schedule.object);
}

ScheduleBase& ScheduleStore::Base(ScheduleEntry& e) { return *static_cast<ScheduleBase*>(e.schedule.schedule.object); }

ScheduleEntry* ScheduleStore::Find(const ScheduleReceiverId& receiverId, uint32_t scheduleId) {
  // Linear scan that skips tombstones, so a removed entry and a live one with the same key can
  // both sit in the vector, and only the live one is found.
  for (ScheduleEntry& e : m_entries)
    if (!IsDeleted(e) && e.schedule.scheduleId == scheduleId && e.schedule.scheduleReceiverId == receiverId) return &e;
  return nullptr;
}

bool ScheduleStore::IsDirty() {
  Lock lock(m_mutex);
  return m_dirty;
}

void ScheduleStore::TraceCode(const char* message, result_t code) {
  YLA_TRACE(m_tracer.get(), 300, kPrefix, message, ". code=0x", HexCode(code).c_str());
}

// ---------------------------------------------------------------------------
// Changes

result_t ScheduleStore::SetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId,
                                    const anyptr_t* schedule) {
  if (!schedule || !IsKnownSchedule(*schedule) || !HasValidPeriod(*schedule)) return eInvalidArgument;
  Lock lock(m_mutex);
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "set schedule: ", schedtext::Key(receiverId, scheduleId).c_str(), " = ",
            schedtext::Schedule(*schedule).c_str());
  const int64_t now = Now();
  // Runs before the entry changes so that the offset is current; a detected shift triggers
  // RecalculateAll at the end, after this entry is in place.
  const bool shift = DetectTimeShift(now);

  anyptr_t copy(*schedule, m_allocator.get());
  ScheduleBase& fresh = *static_cast<ScheduleBase*>(copy.object);
  const bool startDisabled = (fresh.flags & schedflags::kStartDisabled) != 0;
  const uint64_t nowInterface = schedtime::ToInterface(now);

  uint32_t index;
  if (ScheduleEntry* e = Find(receiverId, scheduleId)) {
    const ScheduleBase& old = Base(*e);
    // A replacement with no start keeps the old start when that start lies in the past, and
    // otherwise takes now. Example: an old scheduleFrom of 500 with now at 800 keeps 500, while an
    // old value of 0 or 900 gives 800.
    if (fresh.conditions.scheduleFrom == 0) {
      const uint64_t oldFrom = old.conditions.scheduleFrom;
      fresh.conditions.scheduleFrom = (oldFrom != 0 && oldFrom < nowInterface) ? oldFrom : nowInterface;
      if (fresh.conditions.duration == 0) {
        // The old window as a whole: its masks belong to its duration.
        fresh.conditions.from = old.conditions.from;
        fresh.conditions.duration = old.conditions.duration;
        fresh.conditions.weekDays = old.conditions.weekDays;
        fresh.conditions.monthDays = old.conditions.monthDays;
      }
      // The whole-day default applies only when neither the new nor the old schedule had a window.
      if (fresh.conditions.duration == 0) SetWholeDayConditions(fresh.conditions);
    }
    // The swap moves the replaced schedule into copy, the local that goes out of scope when the
    // method returns.
    e->schedule.schedule.swap(copy);
    e->stateFlags |= entrystate::kChanged | entrystate::kChangedBySet;
    // An on-start hold of the replaced schedule does not carry over.
    if (!(e->stateFlags & entrystate::kWaitingForReceiver)) e->stateFlags &= ~entrystate::kTemporarilyDisabled;
    // A replacement takes its enabled state only from its own kStartDisabled flag, even when the
    // old entry had been disabled after its count ran out.
    e->isDisabled = startDisabled;
    // Kept as an index because the new-entry branch may append and move the vector; both branches
    // meet at m_entries[index].
    index = static_cast<uint32_t>(e - m_entries.data());
  } else {
    if (fresh.conditions.scheduleFrom == 0) {
      // For a new entry the whole-day window applies when it gives neither a start nor a duration,
      // and the start becomes now.
      if (fresh.conditions.duration == 0) SetWholeDayConditions(fresh.conditions);
      fresh.conditions.scheduleFrom = nowInterface;
    }
    ScheduleEntry* slot = nullptr;
    for (ScheduleEntry& e : m_entries)
      if (IsDeleted(e) && !(e.stateFlags & (entrystate::kInDelivery | entrystate::kChanged))) slot = &e;
    if (!slot) {
      m_entries.emplace_back();
      slot = &m_entries.back();
    } else {
      *slot = ScheduleEntry();
    }
    slot->stateFlags = entrystate::kChanged | entrystate::kChangedBySet;
    slot->isDisabled = startDisabled;
    slot->schedule.scheduleReceiverId = receiverId;
    slot->schedule.scheduleId = scheduleId;
    slot->schedule.schedule.swap(copy);
    slot->lastDeliveryTime = kNoTime;
    index = static_cast<uint32_t>(slot - m_entries.data());
  }

  ScheduleEntry& e = m_entries[index];
  // An on-start schedule gets no fire time here; it is held under kTemporarilyDisabled instead.
  if (e.schedule.schedule.descriptor->SerializationId == OnStartSchedule::kSerializationId)
    e.stateFlags |= entrystate::kTemporarilyDisabled;
  else
    UpdateNextFireTime(index, now);
  m_dirty = true;
  if (shift) RecalculateAll(now);
  return sOk;
}

result_t ScheduleStore::RemoveSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId) {
  Lock lock(m_mutex);
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "remove schedule: ", schedtext::Key(receiverId, scheduleId).c_str());
  const int64_t now = Now();
  const bool shift = DetectTimeShift(now);
  ScheduleEntry* e = Find(receiverId, scheduleId);
  if (e) {
    // The entry becomes a tombstone kept in place; an unknown key still returns sOk.
    e->stateFlags |= entrystate::kDeleted | entrystate::kChanged;
    m_dirty = true;
  }
  // A shift recomputes everything. Otherwise a rescan is needed only when the removed entry held
  // the nearest time, since removing any other entry leaves the minimum unchanged.
  if (shift)
    RecalculateAll(now);
  else if (e && e->nextFireTime == m_nearestFireTime)
    RecomputeNearest();
  return sOk;
}

result_t ScheduleStore::GetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, anyptr_t* out) {
  if (!out) return eInvalidArgument;
  Lock lock(m_mutex);
  ScheduleEntry* e = Find(receiverId, scheduleId);
  if (!e) return eNotFound;
  // Uses the allocator of the object *out already holds, or the store's allocator when it holds
  // none; the swap then leaves the old contents of *out in copy.
  IAllocator* allocator = (out->object && out->allocator) ? out->allocator : m_allocator.get();
  anyptr_t copy(e->schedule.schedule, allocator);
  out->swap(copy);
  return sOk;
}

result_t ScheduleStore::GetSchedules(const ScheduleReceiverId& receiverId, vector_t<ScheduleDescriptor>* out) {
  if (!out) return eInvalidArgument;
  Lock lock(m_mutex);
  for (const ScheduleEntry& e : m_entries) {
    if (IsDeleted(e) || e.schedule.scheduleReceiverId != receiverId) continue;
    // Appends without clearing *out; an entry with no fire time is reported as kInterfaceNoTime.
    ScheduleDescriptor& d = out->emplace_back();
    d.scheduleReceiverId = e.schedule.scheduleReceiverId;
    d.scheduleId = e.schedule.scheduleId;
    d.schedule = anyptr_t(e.schedule.schedule, m_allocator.get());
    d.nextFireTime = IsSet(e.nextFireTime) ? schedtime::ToInterface(e.nextFireTime) : schedtime::kInterfaceNoTime;
  }
  return sOk;
}

// ---------------------------------------------------------------------------
// Firing and outcomes

int64_t ScheduleStore::GetNearestFireTime() {
  Lock lock(m_mutex);
  YLA_TRACE(m_tracer.get(), 800, kPrefix, "nearest fire time: ", schedtext::Internal(m_nearestFireTime).c_str());
  return m_nearestFireTime;
}

result_t ScheduleStore::GetFiredSchedules(int64_t now, std::vector<FiredSchedule>* out) {
  if (!out) return eInvalidArgument;
  Lock lock(m_mutex);
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "fired schedules:");
  const bool shift = DetectTimeShift(now);
  // This pass rebuilds the nearest time from scratch. Due entries are left out, since their next
  // time is set only when ScheduleDone or ScheduleFailed reports back.
  m_nearestFireTime = kNoTime;
  for (uint32_t i = 0; i < m_entries.size(); ++i) {
    ScheduleEntry& e = m_entries[i];
    if (!MayFire(e)) continue;
    if (e.nextFireTime <= now) {
      YLA_TRACE(m_tracer.get(), 700, kPrefix, " - ",
                schedtext::Key(e.schedule.scheduleReceiverId, e.schedule.scheduleId).c_str());
      // Marking the entry in delivery makes MayFire false until the outcome call; the index i
      // handed out is its position in m_entries.
      e.stateFlags |= entrystate::kInDelivery;
      out->push_back(FiredSchedule{i, e.schedule.scheduleReceiverId, e.schedule.scheduleId,
                                   static_cast<uint64_t>(kNoTime)});
    } else if (shift && Base(e).timeType == 0) {
      UpdateNextFireTime(i, now);
    } else {
      Fold(e.nextFireTime);
    }
  }
  return sOk;
}

result_t ScheduleStore::ScheduleDone(uint32_t index, int64_t deliveryTime) {
  Lock lock(m_mutex);
  if (index >= m_entries.size()) return eInvalidArgument;
  ScheduleEntry& e = m_entries[index];
  // Clears in-delivery and leaves kChanged set whatever its earlier state was, so the entry counts
  // as unsaved.
  e.stateFlags = static_cast<uint8_t>((e.stateFlags & ~(entrystate::kInDelivery | entrystate::kChanged)) |
                                      entrystate::kChanged);
  e.lastDeliveryTime = deliveryTime;
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule done: {",
            schedtext::ReceiverId(e.schedule.scheduleReceiverId).c_str(), "}.", e.schedule.scheduleId);
  ScheduleBase& s = Base(e);
  // An executionCount of 0 is never decremented and so never ends the schedule. Example: a count
  // of 2 drops to 1 on the first call and the entry is rescheduled; on the second call it drops to
  // 0 and the entry is deleted or disabled.
  if (s.executionCount != 0 && --s.executionCount == 0) {
    if (s.flags & schedflags::kDeleteWhenFinished) {
      e.stateFlags |= entrystate::kDeleted;
      YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule count exceeded: marked for deletion");
    } else {
      e.isDisabled = true;
      YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule count exceeded: disabled");
    }
  } else {
    // The next time is computed from the wall clock, with the delivery time just stored in
    // lastDeliveryTime as part of the rule input.
    UpdateNextFireTime(index, Now());
  }
  m_dirty = true;
  return sOk;
}

result_t ScheduleStore::ScheduleFailed(uint32_t index, ScheduleReceivers& receivers) {
  Lock lock(m_mutex);
  if (index >= m_entries.size()) return eInvalidArgument;
  ScheduleEntry& e = m_entries[index];
  e.stateFlags &= ~entrystate::kInDelivery;
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule failed: {",
            schedtext::ReceiverId(e.schedule.scheduleReceiverId).c_str(), "}.", e.schedule.scheduleId);
  ScheduleBase& s = Base(e);
  // A kCatchUp schedule spends no execution on a failed delivery. Other schedules count the
  // failure like a delivery, with the same deletion or disabling at zero, but lastDeliveryTime is
  // left unchanged.
  if (!(s.flags & schedflags::kCatchUp) && s.executionCount != 0 && --s.executionCount == 0) {
    if (s.flags & schedflags::kDeleteWhenFinished) {
      e.stateFlags |= entrystate::kDeleted | entrystate::kChanged;
      YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule count exceeded: marked for deletion");
    } else {
      e.stateFlags |= entrystate::kChanged;
      e.isDisabled = true;
      YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule count exceeded: disabled");
    }
    m_dirty = true;
    return sOk;
  }
  // While the receiver is attached the entry is rescheduled; without one it is held until
  // ReEnableSchedules for that receiver, and m_waitingForReceiver counts the held entries.
  if (receivers.HasReceiver(e.schedule.scheduleReceiverId)) {
    UpdateNextFireTime(index, Now());
    return sOk;
  }
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule has no receiver: temporary disabled");
  e.stateFlags |= entrystate::kTemporarilyDisabled | entrystate::kWaitingForReceiver;
  ++m_waitingForReceiver;
  return sOk;
}

result_t ScheduleStore::ReEnableSchedules(const ScheduleReceiverId& receiverId) {
  Lock lock(m_mutex);
  // The counter lets the common case return without a scan and lets the loop stop once every held
  // entry has been released.
  if (m_waitingForReceiver == 0) return sOk;
  const int64_t now = Now();
  for (uint32_t i = 0; i < m_entries.size(); ++i) {
    ScheduleEntry& e = m_entries[i];
    if (IsDeleted(e) || !(e.stateFlags & entrystate::kWaitingForReceiver) ||
        e.schedule.scheduleReceiverId != receiverId)
      continue;
    YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule re-enabled: ",
              schedtext::Key(e.schedule.scheduleReceiverId, e.schedule.scheduleId).c_str());
    e.stateFlags &= ~(entrystate::kTemporarilyDisabled | entrystate::kWaitingForReceiver);
    UpdateNextFireTime(i, now);
    if (--m_waitingForReceiver == 0) break;
  }
  return sOk;
}

result_t ScheduleStore::CheckConditionsAt(uint32_t index, uint64_t t) {
  Lock lock(m_mutex);
  if (index >= m_entries.size()) return eInvalidArgument;
  const ScheduleBase& s = Base(m_entries[index]);
  // Only the result code is wanted; the window start written to unused is dropped.
  uint64_t unused = 0;
  // The window is judged in the schedule's own zone, as its fire time was.
  return firetime::GetNextFireTime(t, s.conditions, s.timeType == 0, &unused);
}

// ---------------------------------------------------------------------------
// Next fire times

void ScheduleStore::Fold(int64_t time) {
  // kNoTime counts as empty, so the first time folded in is taken; after that only an earlier time
  // replaces it.
  if (!IsSet(m_nearestFireTime) || m_nearestFireTime > time) m_nearestFireTime = time;
}

void ScheduleStore::UpdateNextFireTime(uint32_t index, int64_t now) {
  ScheduleEntry& e = m_entries[index];
  const std::string key = schedtext::Key(e.schedule.scheduleReceiverId, e.schedule.scheduleId);
  const firetime::RuleInput input{now, e.lastDeliveryTime, m_storeStart};
  // Starts from the previous calculated time because a plain ScheduleBase leaves *out untouched
  // and so keeps that time. A TimeSystemError from NextFireTime passes out of this method with the
  // entry unchanged.
  int64_t calculated = e.calculatedTime;
  const result_t r = firetime::NextFireTime(e.schedule.schedule, input, &calculated);
  // An on-start schedule already delivered in this run is held under kTemporarilyDisabled without
  // touching isDisabled or m_dirty, and it does not join the nearest time.
  if (r == eAlreadyDone) {
    YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule has no next time - temporary disabled: ", key.c_str());
    e.stateFlags |= entrystate::kTemporarilyDisabled;
    return;
  }
  ScheduleBase& s = Base(e);
  // Any other failure, such as eNotFound for a schedule with no later time, ends the schedule: it
  // is deleted under kDeleteWhenFinished and disabled otherwise.
  if (Failed(r)) {
    const bool remove = (s.flags & schedflags::kDeleteWhenFinished) != 0;
    if (remove)
      e.stateFlags |= entrystate::kDeleted;
    else
      e.isDisabled = true;
    YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule has no next time - ", remove ? "deleted" : "disabled", ": ",
              key.c_str());
    m_dirty = true;
    return;
  }
  // calculatedTime keeps the rule's time without the delay, so the next computation starts from
  // the undelayed time.
  e.calculatedTime = calculated;
  int64_t delay = 0;
  if (s.postponeTime != 0) {
    if (!(s.flags & schedflags::kRandomPostpone)) {
      // postponeTime is scaled by 10000 internal units, the same factor DetectTimeShift applies to
      // milliseconds.
      delay = int64_t(s.postponeTime) * 10000;
    } else {
      // fraction lies in 0..0x7FFE, so the random delay stays below postponeTime. Example:
      // postponeTime 1000 and fraction 16383 give 16383*1000/32767 = 499, a delay of 4990000; the
      // 64-bit product keeps large postpone times from overflowing.
      const uint32_t fraction = (static_cast<uint32_t>(std::rand()) ^ m_randomSeed) % 0x7FFFu;
      delay = int64_t(uint64_t(fraction) * s.postponeTime / 0x7FFFu) * 10000;
    }
  }
  e.nextFireTime = calculated + delay;
  YLA_TRACE(m_tracer.get(), 700, kPrefix, "schedule next fire time is ", schedtext::Internal(e.nextFireTime).c_str(),
            ": ", key.c_str());
  Fold(e.nextFireTime);
}

void ScheduleStore::RecomputeNearest() {
  // Rebuilds the minimum from the stored times only, without recomputing any of them.
  m_nearestFireTime = kNoTime;
  for (const ScheduleEntry& e : m_entries)
    if (MayFire(e)) Fold(e.nextFireTime);
}

void ScheduleStore::RecalculateAll(int64_t now) {
  m_nearestFireTime = kNoTime;
  for (uint32_t i = 0; i < m_entries.size(); ++i) {
    ScheduleEntry& e = m_entries[i];
    if (!MayFire(e)) continue;
    // Only local-time schedules (timeType 0) are recomputed; the others keep their stored time.
    if (Base(e).timeType != 0)
      Fold(e.nextFireTime);
    else
      UpdateNextFireTime(i, now);
  }
}

bool ScheduleStore::DetectTimeShift(int64_t now) {
  using namespace calendar;
  // Renders now in both zones and reads both renderings back as UTC; their difference is the zone
  // offset in internal units. Example: a local clock one hour ahead gives one hour of ticks, and
  // any change of that value reports a shift.
  const BrokenDownTime local = ToBrokenDownLocal(now);
  const BrokenDownTime utc = ToBrokenDownUtc(now);
  const int64_t localAsUtc = FromBrokenDownUtc(local.year, local.month, local.day, local.hour, local.minute,
                                               local.second) + int64_t(local.millisecond) * 10000;
  const int64_t utcAsUtc =
      FromBrokenDownUtc(utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second) + int64_t(utc.millisecond) * 10000;
  const int64_t offset = localAsUtc - utcAsUtc;
  if (offset != m_utcOffset) {
    YLA_TRACE(m_tracer.get(), 700, kPrefix, "local time has shifted: ", static_cast<long long>(m_utcOffset), " -> ",
              static_cast<long long>(offset));
    // The new offset is kept, so each change is reported once.
    m_utcOffset = offset;
    return true;
  }
  const uint64_t nowInterface = schedtime::ToInterface(now);
  // The reference is not moved here, so every reading earlier than it reports a shift again.
  if (nowInterface < m_timeShiftReference) {
    YLA_TRACE(m_tracer.get(), 700, kPrefix, "global time has shifted back: ",
              static_cast<unsigned long long>(m_timeShiftReference), " -> ",
              static_cast<unsigned long long>(nowInterface));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Persistence

result_t ScheduleStore::WriteEntries(IStorage* root, IStorageSerializer* serializer) {
  objptr_t<IStorage> schedules;
  result_t r = root->CreateNode(kSchedulesNode, schedules.receive());
  if (Failed(r)) {
    YLA_TRACE(m_tracer.get(), 300, kPrefix, "Cannot add node \"schedules\". code=0x", HexCode(r).c_str());
    return r;
  }
  for (ScheduleEntry& e : m_entries) {
    if (IsDeleted(e)) continue;
    objptr_t<IStorage> child;
    r = schedules->CreateNode(kDescriptorNode, child.receive());
    // The first failure stops the write and leaves the node as written so far.
    if (Failed(r)) {
      TraceCode("Cannot add schedule descriptor node", r);
      return r;
    }
    // Refreshed from lastDeliveryTime just before serializing, since LoadFromStorage rebuilds
    // lastDeliveryTime from this field through ToInternal.
    e.lastDeliveryTimeForStorage =
        IsSet(e.lastDeliveryTime) ? schedtime::ToInterface(e.lastDeliveryTime) : schedtime::kInterfaceNoTime;
    const anyptr_t entry(&e, &kScheduleEntryDescriptor);  // borrowed, not owned
    r = serializer->Serialize(&entry, child.get());
    if (Failed(r)) {
      TraceCode("Cannot save schedule descriptor", r);
      return r;
    }
  }
  return sOk;
}

result_t ScheduleStore::SaveToStorage(IStorage* storage, IStorageSerializer* serializer, IStorage* scratch) {
  if (!storage || !serializer) {
    TraceCode("Cannot prepare storage to save schedules", eNotReady);
    return eNotReady;
  }
  Lock lock(m_mutex);
  // A clean table is not rewritten, but Flush still runs.
  if (m_dirty) {
    // A rehearsal in the scratch storage: the stored node is replaced only by
    // a table that could be written whole.
    if (scratch) {
      const result_t r = WriteEntries(scratch, serializer);
      if (Failed(r)) return r;
    }
    storage->DeleteNode(kSchedulesNode);
    const result_t r = WriteEntries(storage, serializer);
    if (Failed(r)) {
      // Not flushed: what was flushed before stays the stored state.
      storage->DeleteNode(kSchedulesNode);
      return r;
    }
    // Change flags are cleared on live entries only; a tombstone left by RemoveSchedule keeps
    // kChanged, which the slot reuse in SetSchedule checks.
    for (ScheduleEntry& e : m_entries)
      if (!IsDeleted(e)) e.stateFlags &= ~(entrystate::kChanged | entrystate::kChangedBySet);
    m_dirty = false;
  }
  return storage->Flush();
}

result_t ScheduleStore::LoadFromStorage(IStorage* storage, IStorageSerializer* serializer) {
  if (!storage || !serializer) {
    // A missing storage or serializer reports eNotFound and leaves the table as it is.
    TraceCode("Empty storage detected - use default configuration", eNotFound);
    return eNotFound;
  }
  Lock lock(m_mutex);
  objptr_t<IStorage> schedules;
  result_t r = storage->OpenNode(kSchedulesNode, schedules.receive());
  // A missing node is created, so a fresh storage loads as an empty table.
  if (Failed(r)) {
    r = storage->CreateNode(kSchedulesNode, schedules.receive());
    if (Failed(r)) {
      YLA_TRACE(m_tracer.get(), 300, kPrefix, "Cannot add node \"schedules\". code=0x", HexCode(r).c_str());
      return r;
    }
  }
  uint32_t count = 0;
  r = schedules->GetNodeCount(&count);
  if (Failed(r)) {
    TraceCode("Cannot get number of schedule subnodes", r);
    return r;
  }
  // An empty node returns before the recomputation pass, leaving m_nearestFireTime as it was.
  if (count == 0) return sOk;

  for (uint32_t i = 0; i < count; ++i) {
    objptr_t<IStorage> child;
    r = schedules->OpenNodeByIndex(i, child.receive());
    if (Failed(r)) {
      TraceCode("Cannot get schedule descriptor node", r);
      return r;
    }
    // Entries are appended to whatever the table already holds; nothing is cleared first.
    m_entries.emplace_back();
    ScheduleEntry& e = m_entries.back();
    // The new entry starts as a tombstone so that the duplicate check through Find below does not
    // match the entry itself; the flag is cleared only after every check passes. A deserialization
    // failure returns with this tombstone left in the table.
    e.stateFlags = entrystate::kDeleted;
    anyptr_t holder(&e, &kScheduleEntryDescriptor);  // borrowed, not owned
    r = serializer->Deserialize(&holder, child.get());
    if (Failed(r)) {
      TraceCode("Cannot load schedule descriptor", r);
      return r;
    }
    const anyptr_t& held = e.schedule.schedule;
    if (!IsKnownSchedule(held)) {
      // With no descriptor, the id for the trace is read from the raw nodes.
      const uint32_t id = held.descriptor ? held.descriptor->SerializationId : StoredScheduleId(child.get());
      YLA_TRACE(m_tracer.get(), 300, kPrefix, "Unknown schedule type SerId=", id, " - skip");
      m_entries.pop_back();
      continue;
    }
    if (!HasValidPeriod(held)) {
      YLA_TRACE(m_tracer.get(), 300, kPrefix, "Schedule without a period - skip: ",
                schedtext::Key(e.schedule.scheduleReceiverId, e.schedule.scheduleId).c_str());
      m_entries.pop_back();
      continue;
    }
    // The first entry read for a key wins; later duplicates are dropped.
    if (Find(e.schedule.scheduleReceiverId, e.schedule.scheduleId)) {
      YLA_TRACE(m_tracer.get(), 300, kPrefix, "Duplicated schedule entry found: ",
                schedtext::StorageKey(e.schedule.scheduleReceiverId, e.schedule.scheduleId).c_str());
      m_entries.pop_back();
      continue;
    }
    try {
      e.lastDeliveryTime = schedtime::ToInternal(e.lastDeliveryTimeForStorage);
    } catch (const datetime::TimeSystemError&) {
      e.lastDeliveryTime = kNoTime;  // a damaged time counts as no delivery
    }
    // kStartDisabled disables the entry at every load, whatever state was saved.
    if (Base(e).flags & schedflags::kStartDisabled) e.isDisabled = true;
    e.stateFlags &= ~entrystate::kDeleted;
  }

  // Every live entry is recomputed from now, including entries that were in the table before this
  // load and on-start schedules.
  m_nearestFireTime = kNoTime;
  const int64_t now = Now();
  for (uint32_t i = 0; i < m_entries.size(); ++i)
    if (!IsDeleted(m_entries[i])) UpdateNextFireTime(i, now);
  return sOk;
}

}  // namespace yla
