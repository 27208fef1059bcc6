#pragma once
// One table for what one update run ends with: the update task's class id and
// start mode, the updater's result codes, the journal codes, the texts a run
// ends with, the value the front ends get and the console's exit status. The
// updater, the report adapter, the processor and the console read it here.
#include <cstddef>
#include <cstdint>

namespace updater {

// The update task of the manifest, and the mode the host starts its runs in.
constexpr uint32_t kUpdateTaskClsid = 0xb69c1344;
constexpr int32_t kUpdateTaskStartMode = 42;

// The results of a run, as the update task's stop event and result event carry
// them. The first failure decides; its details are journaled before the run ends.
constexpr int32_t kRunChanged = 0;           // something was mirrored or removed
constexpr int32_t kRunUpToDate = 1;          // nothing changed
constexpr int32_t kRunSourceUnavailable = -4;
constexpr int32_t kRunDamaged = -5;          // a damaged file or a bad index at the source
constexpr int32_t kRunWriteFailed = -6;      // the updates folder cannot be written (disk full among others)
constexpr int32_t kRunNewFormat = -7;        // an index of a format newer than this updater reads
constexpr int32_t kRunBusy = -8;             // another run holds the same updates folder
constexpr int32_t kRunInternal = -9;
constexpr int32_t kRunCancelled = static_cast<int32_t>(0x80000051u);  // stopped

// Journal codes the host acts on beyond writing the line: the file being
// fetched (its name is the event's parameter), a value of progress with the
// speed, and an index of a newer format.
constexpr int32_t kJournalCodeFileName = 103;
constexpr int32_t kJournalCodeValue = 104;
constexpr int32_t kJournalCodeNewFormat = 22;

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
  kSerials,
  kPublishedIndex,
  kState,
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
    {RunFinish::kSerials, kRunInternal, "The serials of the mirrored indexes cannot be read"},
    {RunFinish::kPublishedIndex, kRunInternal, "A signed index the mirror publishes cannot be read"},
    {RunFinish::kState, kRunInternal, "The state of the mirror cannot be read"},
    {RunFinish::kInternal, kRunInternal, "Internal error of the updater"},
};

constexpr const RunFinishText& FinishOf(RunFinish finish) { return kRunFinishTexts[static_cast<int>(finish)]; }

constexpr bool FinishTextsInOrder() {
  for (size_t i = 0; i < sizeof kRunFinishTexts / sizeof kRunFinishTexts[0]; ++i)
    if (static_cast<size_t>(kRunFinishTexts[i].finish) != i) return false;
  return true;
}
static_assert(FinishTextsInOrder(), "kRunFinishTexts follows RunFinish");

// The texts the host ends a run with itself: a run that changed something, one
// that found everything current, and one that met an index of a newer format
// (this warning wins over any result).
constexpr const char* kFinishSuccessful = "Retranslation successful";
constexpr const char* kFinishUpToDate = "All files are up-to-date";
constexpr const char* kFinishNewFormat = "New bases description detected. Please, update you version of Larkspan";
constexpr const char* kFinishCancelled = FinishOf(RunFinish::kCancelled).text;

// Codes of the console that are no result of the updater: a failed start-up
// (or help), a failure inside the run, and a run that published no result.
constexpr int32_t kConsoleStartFailed = -1;
constexpr int32_t kConsoleRunFailed = -2;
constexpr int32_t kConsoleNoResult = -3;

// The console's exit status for anything this table does not name, so that no
// failure can read as success or as a documented status.
constexpr int kUnexpectedFailureStatus = 70;

// How a run's result reaches the front ends: the report adapter hands
// `frontEnd` to the processor (its updateFinished(int)), and the console exits
// with `exitStatus`, the low byte of it.
struct ResultRoute {
  int32_t result;
  int32_t frontEnd;
  int exitStatus;
};

constexpr ResultRoute kResultRoutes[] = {
    {kRunChanged, 0, 0},
    {kRunUpToDate, 1, 1},
    {kConsoleStartFailed, kConsoleStartFailed, 255},
    {kConsoleRunFailed, kConsoleRunFailed, 254},
    {kConsoleNoResult, 253, 253},
    {kRunSourceUnavailable, kRunSourceUnavailable, 252},
    {kRunDamaged, 251, 251},
    {kRunWriteFailed, 250, 250},
    {kRunNewFormat, kRunNewFormat, 249},
    {kRunBusy, kRunBusy, 248},
    {kRunInternal, kRunInternal, 247},
};

// The value the front ends get for a result; a result the table does not name passes unchanged.
constexpr int32_t FrontEndResultOf(int32_t result) {
  for (const ResultRoute& route : kResultRoutes)
    if (route.result == result) return route.frontEnd;
  return result;
}

// The console's exit status for the value it got (or its own code); every
// other value, whatever its low byte, is kUnexpectedFailureStatus.
constexpr int ConsoleExitStatusOf(int32_t code) {
  for (const ResultRoute& route : kResultRoutes)
    if (route.frontEnd == code) return route.exitStatus;
  // A run without a result keeps the console's own code for it.
  if (code == kConsoleNoResult) return FrontEndResultOf(kConsoleNoResult) & 0xff;
  return kUnexpectedFailureStatus;
}

constexpr bool ExitStatusesAreLowBytes() {
  for (const ResultRoute& route : kResultRoutes)
    if (route.exitStatus != (route.frontEnd & 0xff) || route.exitStatus == kUnexpectedFailureStatus) return false;
  return true;
}
static_assert(ExitStatusesAreLowBytes(), "an exit status is the low byte of the value the front ends get");

}  // namespace updater
