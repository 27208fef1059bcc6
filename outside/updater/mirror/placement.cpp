#include "mirror/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "index/regular_file.h"
#include "index/relative_path.h"

namespace updater_module {

namespace {

const char kJournalHeader[] = "larkspan placement 1\t";
const char kJournalEnd[] = "end\n";
constexpr size_t kMaxJournalBytes = 512u << 20;

FsError Error(int code, const std::string& message) {
  FsError e;
  e.code = code;
  e.message = message + ": " + std::strerror(code);
  return e;
}

bool Exists(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}


// Rollback numbers, and staged names ("<sha256>", "<sha256>.<n>", "<n>.index").
bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= 96 && name.find('/') == std::string_view::npos && name != "." &&
         name != "..";
}

// The steps of a journal's text, whose texts they view; false when it is not a whole journal.
bool ParseJournal(const std::string& text, std::string* id, std::deque<PlacementStep>* steps) {
  const size_t headerEnd = text.find('\n');
  if (headerEnd == std::string::npos || text.compare(0, sizeof kJournalHeader - 1, kJournalHeader) != 0) return false;
  *id = text.substr(sizeof kJournalHeader - 1, headerEnd - (sizeof kJournalHeader - 1));
  if (id->empty() || text.size() < sizeof kJournalEnd - 1 ||
      text.compare(text.size() - (sizeof kJournalEnd - 1), std::string::npos, kJournalEnd) != 0)
    return false;
  const size_t end = text.size() - (sizeof kJournalEnd - 1);
  for (size_t start = headerEnd + 1; start < end;) {
    const size_t lineEnd = text.find('\n', start);
    const std::string_view line = std::string_view(text).substr(start, lineEnd - start);
    start = lineEnd + 1;
    const size_t tab = line.find('\t');
    if (tab != 1) return false;
    PlacementStep step;
    const size_t second = line.find('\t', 2);
    step.path = line.substr(2, second == std::string_view::npos ? std::string_view::npos : second - 2);
    if (second != std::string_view::npos) step.name = line.substr(second + 1);
    if (!CheckRelativePath(step.path, nullptr)) return false;
    switch (line[0]) {
      case 'D':
        step.kind = PlacementStep::Kind::kMakeFolder;
        if (second != std::string_view::npos) return false;
        break;
      case 'K':
        step.kind = PlacementStep::Kind::kKeep;
        if (!ValidName(step.name)) return false;
        break;
      case 'P':
        step.kind = PlacementStep::Kind::kPlace;
        if (!ValidName(step.name)) return false;
        break;
      default:
        return false;
    }
    steps->push_back(step);
  }
  return true;
}

}  // namespace

Placement::Placement(SafeTree* tree, int own, int staging, const FaultHook* fault)
    : m_tree(tree), m_own(own), m_staging(staging), m_fault(fault) {}

Placement::~Placement() {
  if (m_rollback >= 0) ::close(m_rollback);
}

std::string_view Placement::Hold(std::string_view text) {
  if (text.empty()) return std::string_view();
  constexpr size_t kBlock = 64u << 10;
  if (text.size() > m_blockLeft) {
    // A text longer than a block has one of its own.
    const size_t size = std::max(kBlock, text.size());
    m_blocks.push_back(std::make_unique<char[]>(size));
    m_blockAt = m_blocks.back().get();
    m_blockLeft = size;
  }
  char* const at = m_blockAt;
  std::memcpy(at, text.data(), text.size());
  m_blockAt += text.size();
  m_blockLeft -= text.size();
  return std::string_view(at, text.size());
}

void Placement::MakeFolder(const std::string& path) {
  PlacementStep step;
  step.kind = PlacementStep::Kind::kMakeFolder;
  step.path = Hold(path);
  m_steps.push_back(step);
}

void Placement::Keep(const std::string& path, bool removes) {
  PlacementStep step;
  step.kind = PlacementStep::Kind::kKeep;
  step.path = Hold(path);
  step.name = Hold(std::to_string(++m_kept));
  step.removes = removes;
  m_steps.push_back(step);
}

void Placement::Place(const std::string& staged, const std::string& path) {
  PlacementStep step;
  step.kind = PlacementStep::Kind::kPlace;
  step.path = Hold(path);
  step.name = Hold(staged);
  m_steps.push_back(step);
}

FsError Placement::Fault(const char* step, const std::string& path) {
  const int code = m_fault && *m_fault ? (*m_fault)(step) : 0;
  if (!code) return FsError();
  return Error(code, std::string("Cannot ") + step + " '" + m_tree->RootPath() + "/" + path + "'");
}

FsError Placement::OpenRollback() {
  if (m_rollback < 0) m_rollback = OpenOrMakeFolder(m_own, kRollbackName);
  if (m_rollback < 0) return Error(errno, "Cannot make the rollback folder of '" + m_tree->RootPath() + "'");
  if (!ClearFolder(m_rollback)) return Error(EIO, "Cannot clear the rollback folder of '" + m_tree->RootPath() + "'");
  return FsError();
}

FsError Placement::WriteJournal(const std::string& id) {
  const std::string where = "the placement journal of '" + m_tree->RootPath() + "'";
  yla::ReplaceOptions options;
  options.mode = 0644;
  options.fixedSuffix = ".new";
  yla::FileReplacement file(m_own, kPlacementJournalName, options);
  int code = file.Error();
  if (!code) code = m_fault && *m_fault ? (*m_fault)("journal") : 0;
  if (!code) {
    // Written in pieces: a large placement's journal is never held whole.
    constexpr size_t kPiece = 1u << 20;
    std::string text;
    text.reserve(kPiece + 512);
    text += kJournalHeader;
    text += id;
    text += '\n';
    bool written = true;
    for (const PlacementStep& s : m_steps) {
      switch (s.kind) {
        case PlacementStep::Kind::kMakeFolder: text += "D\t"; break;
        case PlacementStep::Kind::kKeep: text += "K\t"; break;
        case PlacementStep::Kind::kPlace: text += "P\t"; break;
      }
      text += s.path;
      if (s.kind != PlacementStep::Kind::kMakeFolder) {
        text += '\t';
        text += s.name;
      }
      text += '\n';
      if (text.size() >= kPiece) {
        written = file.Write(text.data(), text.size());
        text.clear();
        if (!written) break;
      }
    }
    text += kJournalEnd;
    if (!written || !file.Write(text.data(), text.size()) || !file.Commit()) code = file.Error() ? file.Error() : EIO;
  }
  if (code) {
    // The temporary goes with `file`; a journal renamed in but not synced goes too.
    ::unlinkat(m_own, kPlacementJournalName, 0);
    return Error(code, "Cannot write " + where);
  }
  return FsError();
}

FsError Placement::Perform(const std::string& id) {
  FsError e = OpenRollback();
  if (e.Ok()) e = WriteJournal(id);
  if (!e.Ok()) return e;
  for (PlacementStep& s : m_steps) {
    const std::string path(s.path), name(s.name);
    switch (s.kind) {
      case PlacementStep::Kind::kMakeFolder: {
        int fd;
        e = Fault("mkdir", path);
        if (e.Ok()) e = m_tree->OpenDirectory(path, true, &fd);
        break;
      }
      case PlacementStep::Kind::kKeep: {
        bool move = s.removes;
        if (!s.removes) {
          e = Fault("link", path);
          if (e.Ok()) e = m_tree->LinkOut(path, m_rollback, name);
          s.done = e.Ok();
          // Gone meanwhile: nothing to keep. Where no hard link can be made,
          // the file is moved aside instead.
          if (e.code == EXDEV || e.code == EPERM || e.code == EMLINK || e.code == EOPNOTSUPP) move = true;
          if (e.code == ENOENT || move) e = FsError();
        }
        if (move) {
          e = Fault("rename", path);
          if (e.Ok()) e = m_tree->MoveOut(path, m_rollback, name);
          s.done = e.Ok();
          if (e.code == ENOENT) e = FsError();
        }
        break;
      }
      case PlacementStep::Kind::kPlace:
        e = Fault("rename", path);
        if (e.Ok()) e = m_tree->MoveInto(m_staging, name, path);
        break;
    }
    if (!e.Ok()) break;
  }
  if (e.Ok()) e = Fault("sync", std::string());
  if (e.Ok()) e = m_tree->SyncTouchedDirectories();
  if (e.Ok() && ::fsync(m_rollback) != 0) e = Error(errno, "Cannot sync the rollback folder");
  if (!e.Ok()) Undo();
  return e;
}

FsError Placement::Undo() {
  FsError first;
  auto note = [&first](const FsError& e) {
    if (!e.Ok() && first.Ok()) first = e;
  };
  for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
    const PlacementStep& s = *it;
    const std::string path(s.path), name(s.name);
    switch (s.kind) {
      case PlacementStep::Kind::kPlace:
        // Still staged: it never moved.
        if (!Exists(m_staging, name)) {
          const FsError e = m_tree->MoveOut(path, m_staging, name);
          if (e.code != ENOENT) note(e);
        }
        break;
      case PlacementStep::Kind::kKeep:
        if (m_rollback >= 0 && Exists(m_rollback, name)) note(m_tree->MoveInto(m_rollback, name, path));
        break;
      case PlacementStep::Kind::kMakeFolder:
        m_tree->RemoveEmptyFolder(path);
        break;
    }
  }
  note(m_tree->SyncTouchedDirectories());
  if (first.Ok()) {
    // Undone: the journal has nothing more to tell.
    if (m_rollback >= 0) ClearFolder(m_rollback);
    ::unlinkat(m_own, kPlacementJournalName, 0);
    ::fsync(m_own);
  }
  return first;
}

void Placement::Finish() {
  // Past the commit nothing fails the placement any more: a fault here only
  // marks the moment (a crash there leaves the clearing to the next start).
  if (m_fault && *m_fault) (*m_fault)("finish");
  if (m_rollback >= 0) ClearFolder(m_rollback);
  ::unlinkat(m_own, kPlacementJournalName, 0);
}

FsError RecoverPlacement(SafeTree* tree, int own, int staging, const std::string& committed, Recovery* found) {
  *found = Recovery::kNone;
  std::string text;
  int code = 0;
  if (!ReadRegularFile(own, kPlacementJournalName, kMaxJournalBytes, &text, &code)) {
    if (code == ENOENT) return FsError();
    // Not a journal this updater wrote whole: nothing can be undone by it.
    *found = Recovery::kDamaged;
    ClearEntry(own, kPlacementJournalName);
    return FsError();
  }
  Placement placement(tree, own, staging, nullptr);
  std::string id;
  if (!ParseJournal(text, &id, &placement.m_steps)) {
    *found = Recovery::kDamaged;
    ::unlinkat(own, kPlacementJournalName, 0);
    return FsError();
  }
  placement.m_rollback = ::openat(own, kRollbackName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (id == committed) {
    *found = Recovery::kFinished;
    placement.Finish();
    return FsError();
  }
  *found = Recovery::kUndone;
  return placement.Undo();
}

}  // namespace updater_module
