#pragma once
// The results of one update run, as the update task's stop event and result
// event carry them. The first failure decides; its details are journaled
// before the run ends. The host keeps its own mapping of these to report
// texts and exit statuses (-6 and -5 reach the front ends as 250 and 251).
#include <cstdint>

namespace updater {

constexpr int32_t kRunChanged = 0;           // something was mirrored or removed
constexpr int32_t kRunUpToDate = 1;          // nothing changed
constexpr int32_t kRunSourceUnavailable = -4;
constexpr int32_t kRunDamaged = -5;          // a damaged file or a bad index at the source
constexpr int32_t kRunWriteFailed = -6;      // the updates folder cannot be written (disk full among others)
constexpr int32_t kRunNewFormat = -7;        // an index of a format newer than this updater reads
constexpr int32_t kRunBusy = -8;             // another run holds the same updates folder
constexpr int32_t kRunInternal = -9;
constexpr int32_t kRunCancelled = static_cast<int32_t>(0x80000051u);  // stopped

// Journal code of the event that announces an index of a newer format.
constexpr int32_t kJournalNewFormat = 22;

}  // namespace updater
