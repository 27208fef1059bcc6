#pragma once
// The results of one update run, as the update task's stop event and result
// event carry them. The first failure decides; its details are journaled
// before the run ends. The host keeps its own mapping of these to report
// texts and exit statuses (-6 and -5 reach the front ends as 250 and 251).
#include <cstddef>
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

// How a run ends: its result and the fixed text of the update task's stop
// message. The host shows that text, and with its blanks as "_" it is a key
// of the user-interface texts, so every one has an English text in the
// bundle's locale_ui.ini; the details of a failure go to the journal.
enum class RunFinish {
  kChanged,
  kUpToDate,
  kCancelled,
  kSourceUnavailable,
  kCannotWrite,
  kCannotLock,
  kBusy,
  kBadIndex,
  kNewFormat,
  kDamagedFile,
  kMissingFile,
  kTrustedKeys,
  kInternal,
};

struct RunFinishText {
  RunFinish finish;
  int32_t result;
  const char* text;
};

constexpr RunFinishText kRunFinishTexts[] = {
    {RunFinish::kChanged, kRunChanged, "Update finished"},
    {RunFinish::kUpToDate, kRunUpToDate, "All files are up-to-date"},
    {RunFinish::kCancelled, kRunCancelled, "Operation_cancelled"},
    {RunFinish::kSourceUnavailable, kRunSourceUnavailable, "Update source is unavailable"},
    {RunFinish::kCannotWrite, kRunWriteFailed, "Cannot write to the updates folder"},
    {RunFinish::kCannotLock, kRunWriteFailed, "Cannot lock the updates folder"},
    {RunFinish::kBusy, kRunBusy, "Another update is running in the same updates folder"},
    {RunFinish::kBadIndex, kRunDamaged, "Bad update index"},
    {RunFinish::kNewFormat, kRunNewFormat, "The update index has a newer format than this updater reads"},
    {RunFinish::kDamagedFile, kRunDamaged, "A downloaded file differs from the update index"},
    {RunFinish::kMissingFile, kRunDamaged, "A file the update index lists is missing at the update source"},
    {RunFinish::kTrustedKeys, kRunInternal, "The trusted keys of the installation cannot be read"},
    {RunFinish::kInternal, kRunInternal, "Internal error of the updater"},
};

constexpr const RunFinishText& FinishOf(RunFinish finish) { return kRunFinishTexts[static_cast<int>(finish)]; }

constexpr bool FinishTextsInOrder() {
  for (size_t i = 0; i < sizeof kRunFinishTexts / sizeof kRunFinishTexts[0]; ++i)
    if (static_cast<size_t>(kRunFinishTexts[i].finish) != i) return false;
  return true;
}
static_assert(FinishTextsInOrder(), "kRunFinishTexts follows RunFinish");

}  // namespace updater
