#include "mirror/mirror_run.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <utility>

#include "mirror/run.h"

namespace updater_module {
namespace run {

MirrorRun::MirrorRun(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop)
    : m_request(request), m_observer(observer), m_stop(stop), m_buffer(new char[kHashChunk]) {}

MirrorRun::~MirrorRun() {
  if (m_folder.stateLoader.joinable()) m_folder.stateLoader.join();
  if (m_folder.staging >= 0) ::close(m_folder.staging);
  if (m_folder.own >= 0) ::close(m_folder.own);
  if (m_folder.lock >= 0) ::close(m_folder.lock);  // lets go of the lock
}

MirrorOutcome MirrorRun::Go() {
  m_started = std::chrono::steady_clock::now();
  if (Prepare()) {
    if (PlanAll() && StageAll()) PlaceAll();
    SaveState();
  }
  TidyStaging();
  if (!Failed()) {
    // The last percent, once the placement is over.
    m_observer->Progress(100, Speed());
    const updater::RunFinishText& finish = updater::FinishOf(m_place.changed ? RunFinish::kChanged : RunFinish::kUpToDate);
    m_outcome.result = finish.result;
    m_outcome.message = finish.text;
    m_observer->Journal(0, m_outcome.message, "");
  }
  m_observer->Trace("Update ended: " + m_outcome.message + " (" + std::to_string(m_outcome.result) + ")");
  return std::move(m_outcome);
}

// The first failure decides; its details reach the journal first, as
// `journal` (the finish's own text when empty) with `detail`.
bool MirrorRun::Fail(RunFinish finish, const std::string& detail, const std::string& journal) {
  const updater::RunFinishText& text = updater::FinishOf(finish);
  m_observer->Journal(0, journal.empty() ? std::string(text.text) : journal, detail);
  if (!m_failed) {
    m_failed = true;
    m_outcome.result = text.result;
    m_outcome.message = text.text;
  }
  return false;
}

// A step of an undo that something this mirror did not place is in the way of.
UndoNote MirrorRun::UndoNotes() {
  return [this](const std::string& why, const std::string& path, bool keeps) {
    m_observer->Journal(0, (keeps ? "A file the update replaced cannot go back: " : "A step of the update's undo was dropped: ") + why, path);
  };
}

// Called one at a time, from whichever thread stages a file.
int MirrorRun::Fault(const char* step) const {
  if (!m_request.fault) return 0;
  std::lock_guard<std::mutex> lock(m_faultMutex);
  return m_request.fault(step);
}

uint32_t MirrorRun::Speed() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started)
                      .count();
  return ms > 0 ? static_cast<uint32_t>(std::min<uint64_t>(m_stage.totalBytes * 1000 / static_cast<uint64_t>(ms), UINT32_MAX))
                : 0;
}

// Of the whole run, by the bytes it must fetch; 100 only once it is over.
void MirrorRun::Progress() {
  // The files before the one whose turn it is, and what that one has done
  // (files staged ahead count in their turn: the progress follows the list).
  const uint64_t done = m_stage.doneBytes + (m_stage.head ? m_stage.head->counted.load() : 0);
  const uint64_t percent = m_plan.needBytes ? std::min<uint64_t>(99, done * 100 / m_plan.needBytes) : 0;
  m_observer->Progress(static_cast<uint32_t>(percent), Speed());
}

void MirrorRun::MaybeProgress() {
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastProgress < kProgressInterval) return;
  m_lastProgress = now;
  Progress();
}

// What a request did: the address, the proxy, the answer, retries and the error.
void MirrorRun::TraceFetch(const char* what, const std::string& path, const FetchResult& r, UpdateSource* source) {
  m_observer->Trace(FetchLine(what, path, r, source ? source : m_plan.source.get()));
}

std::string MirrorRun::FetchLine(const char* what, const std::string& path, const FetchResult& r, UpdateSource* source) {
  std::string line = std::string(what) + " '" + path + "' from " + (source ? source->Describe() : std::string());
  if (!r.diagnostics.url.empty())
    line += ": " + network_services::DiagnosticsText(r.diagnostics);
  else
    line += r.status == FetchStatus::kOk ? std::string(": read") : ": " + r.message;
  return line;
}

}  // namespace run

namespace {

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

InstalledFile MirrorOutcome::Installed(const std::string& path) const {
  return InstalledFile{SafeTree::LastSegment(path), folder + FolderPart(path)};
}

MirrorOutcome RunMirror(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop) {
  try {
    return run::MirrorRun(request, observer, stop).Go();
  } catch (const std::exception& e) {
    MirrorOutcome outcome;
    outcome.result = updater::FinishOf(updater::RunFinish::kInternal).result;
    outcome.message = updater::FinishOf(updater::RunFinish::kInternal).text;
    observer->Journal(0, outcome.message, e.what());
    return outcome;
  }
}

}  // namespace updater_module
