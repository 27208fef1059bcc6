#include "mirror/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "index/regular_file.h"
#include "index/relative_path.h"
#include "index/sha256_stream.h"
#include "mirror/record_fields.h"

namespace updater_module {

namespace {

// The format written, and the earlier one still read.
const char kJournalHeader[] = "larkspan placement 3\t";
const char kJournalHeaderTwo[] = "larkspan placement 2\t";
constexpr size_t kJournalHeaderSize = sizeof kJournalHeader - 1;
static_assert(sizeof kJournalHeaderTwo == sizeof kJournalHeader, "both headers are read alike");
const char kJournalEnd[] = "end";
// The longest line a journal may hold (a path of 1024 bytes, a name of 96 and an identity).
constexpr size_t kMaxJournalLine = 2048;
// A file is hashed through a buffer of this size.
constexpr size_t kHashPiece = 256u << 10;

FsError Error(int code, const std::string& message) {
  FsError e;
  e.code = code;
  e.message = message + ": " + std::strerror(code);
  return e;
}

// Rollback numbers, and staged names ("<sha256>", "<sha256>.<n>", "<n>.index").
bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= 96 && name.find('/') == std::string_view::npos &&
         name.find('\t') == std::string_view::npos && name != "." && name != "..";
}

// One step line (without its line break) of a journal of `format`; false when it is not one.
bool ParseStep(std::string_view line, uint32_t format, PlacementStep* step) {
  std::string_view f[6];
  const size_t count = Fields(line, f, 6);
  *step = PlacementStep();
  if (count < 2 || f[0].size() != 1) return false;
  step->path = f[1];
  if (!CheckRelativePath(step->path, nullptr)) return false;
  switch (f[0][0]) {
    case 'D':
      step->kind = PlacementStep::Kind::kMakeFolder;
      return count == 2;
    case 'K': step->kind = PlacementStep::Kind::kKeep; break;
    case 'P': step->kind = PlacementStep::Kind::kPlace; break;
    default: return false;
  }
  if (count != 6) return false;
  step->name = f[2];
  if (!ValidName(step->name)) return false;
  StepIdentity& id = step->identity;
  if (format == 2) {
    id.byInode = true;
    if (!Number(f[3], &id.device) || !Number(f[4], &id.inode) || !Number(f[5], &id.size)) return false;
    id.kind = id.device || id.inode || id.size ? StepIdentity::Kind::kFile : StepIdentity::Kind::kNone;
    return true;
  }
  if (f[3] == "-") return f[4] == "0" && f[5] == "-";
  if (f[3] == "f")
    id.kind = StepIdentity::Kind::kFile;
  else if (f[3] == "l")
    id.kind = StepIdentity::Kind::kLink;
  else
    return false;
  return Number(f[4], &id.size) && Sha256FromHex(f[5], &id.sha256);
}

void AppendStep(const PlacementStep& s, std::string* text) {
  switch (s.kind) {
    case PlacementStep::Kind::kMakeFolder: *text += "D\t"; break;
    case PlacementStep::Kind::kKeep: *text += "K\t"; break;
    case PlacementStep::Kind::kPlace: *text += "P\t"; break;
  }
  *text += s.path;
  if (s.kind != PlacementStep::Kind::kMakeFolder) {
    *text += '\t';
    *text += s.name;
    switch (s.identity.kind) {
      case StepIdentity::Kind::kNone: *text += "\t-\t0\t-"; break;
      case StepIdentity::Kind::kFile: *text += "\tf\t"; break;
      case StepIdentity::Kind::kLink: *text += "\tl\t"; break;
    }
    if (s.identity.kind != StepIdentity::Kind::kNone) {
      *text += std::to_string(s.identity.size);
      *text += '\t';
      *text += HexOf(s.identity.sha256);
    }
  }
  *text += '\n';
}

StepIdentity::Kind KindOfEntry(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return StepIdentity::Kind::kFile;
  if (S_ISLNK(st.st_mode)) return StepIdentity::Kind::kLink;
  return StepIdentity::Kind::kNone;
}

// Whether the rollback folder holds a file whose only name is there (counting
// the names it has there), or anything that is no file: what nothing may clear
// unless a journal accounts for it. A folder that cannot be read to its end
// may hold such a file: true, with the error in *error.
bool HoldsOnlyCopies(int rollback, int* error) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(rollback, &entries)) {
    *error = errno ? errno : EIO;
    return true;
  }
  // By device and inode: the names found here, and the file's names in all.
  std::map<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>> files;
  for (const FolderEntry& e : entries) {
    struct stat st;
    if (::fstatat(rollback, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = errno;
      return true;
    }
    if (KindOfEntry(st) == StepIdentity::Kind::kNone) return true;
    auto& file = files[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}];
    ++file.first;
    file.second = static_cast<uint64_t>(st.st_nlink);
  }
  return std::any_of(files.begin(), files.end(), [](const auto& f) { return f.second.second <= f.second.first; });
}

// Whatever an undo finds in the way of a step is left alone: these say so.
bool InTheWay(int code) {
  return code == ELOOP || code == ENOTDIR || code == EISDIR || code == EEXIST || code == ENOTEMPTY || code == EXDEV ||
         code == EPERM || code == EACCES || code == EBUSY || code == EINVAL || code == ENAMETOOLONG;
}

const char* KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder stands there";
  if (S_ISLNK(st.st_mode)) return "a symbolic link stands there";
  if (S_ISREG(st.st_mode)) return "a file this mirror did not place stands there";
  return "a special file stands there";
}

bool ReadAt(int fd, char* data, size_t size, uint64_t at, int* error) {
  while (size) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n == 0 ? EIO : errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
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

void Placement::Place(const std::string& staged, const std::string& path, const Sha256* digest) {
  PlacementStep step;
  step.kind = PlacementStep::Kind::kPlace;
  step.path = Hold(path);
  step.name = Hold(staged);
  if (digest) {
    // Its size is taken when the journal is written.
    step.identity.kind = StepIdentity::Kind::kFile;
    step.identity.sha256 = *digest;
  }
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
  if (!ClearFolder(m_rollback)) return Error(errno, "Cannot clear the rollback folder of '" + m_tree->RootPath() + "'");
  return FsError();
}

FsError Placement::IdentityOf(int dir, const std::string& name, const struct stat& st, const std::string& shown,
                              StepIdentity* id) {
  *id = StepIdentity();
  id->kind = KindOfEntry(st);
  int code = m_fault && *m_fault ? (*m_fault)("read") : 0;  // as a read that fails
  if (code) {
    return Error(code, "Cannot read '" + shown + "'");
  } else if (id->kind == StepIdentity::Kind::kLink) {
    // A link is named by the path it holds.
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), &target[0], target.size());
    if (n < 0) return Error(errno, "Cannot read '" + shown + "'");
    Sha256Stream hash;
    hash.Update(target.data(), static_cast<size_t>(n));
    id->size = static_cast<uint64_t>(n);
    if (hash.Final(&id->sha256)) return FsError();
    code = EIO;
  } else if (id->kind == StepIdentity::Kind::kFile) {
    const int fd = OpenRegularFile(dir, name);
    if (fd < 0) return Error(errno, "Cannot read '" + shown + "'");
    if (!m_buffer) m_buffer.reset(new char[kHashPiece]);
    const bool hashed = HashToEnd(fd, m_buffer.get(), kHashPiece, &id->sha256, &id->size, &code);
    ::close(fd);
    if (hashed) return FsError();
  } else {
    code = EINVAL;  // a folder or a special file: no step moves one
  }
  return Error(code, "Cannot read '" + shown + "'");
}

FsError Placement::Same(const StepIdentity& id, int dir, const std::string& name, const struct stat& st,
                        const std::string& shown, bool* same) {
  *same = false;
  const StepIdentity::Kind kind = KindOfEntry(st);
  if (kind == StepIdentity::Kind::kNone) return FsError();
  if (id.byInode) {
    *same = static_cast<uint64_t>(st.st_dev) == id.device && static_cast<uint64_t>(st.st_ino) == id.inode &&
            static_cast<uint64_t>(st.st_size) == id.size;
    return FsError();
  }
  if (kind != id.kind || static_cast<uint64_t>(st.st_size) != id.size) return FsError();
  StepIdentity found;
  const FsError e = IdentityOf(dir, name, st, shown, &found);
  *same = e.Ok() && found.kind == id.kind && found.size == id.size && found.sha256 == id.sha256;
  return e;
}

FsError Placement::SameAt(const StepIdentity& id, const std::string& path, const struct stat& st, bool* same) {
  int dir = -1;
  const FsError e = m_tree->OpenParent(path, false, &dir);
  if (!e.Ok()) return e;
  return Same(id, dir, SafeTree::LastSegment(path), st, m_tree->RootPath() + "/" + path, same);
}

FsError Placement::WriteJournal(const std::string& id, const std::string& base, const KnownDigest& known) {
  const std::string where = "the placement journal of '" + m_tree->RootPath() + "'";
  yla::ReplaceOptions options;
  options.mode = 0644;
  options.fixedSuffix = ".new";
  yla::FileReplacement file(m_own, kPlacementJournalName, options);
  int code = file.Error();
  if (!code) code = m_fault && *m_fault ? (*m_fault)("journal") : 0;
  FsError failure;
  if (!code) {
    // Written in pieces: a large placement's journal is never held whole.
    constexpr size_t kPiece = 1u << 20;
    std::string text;
    text.reserve(kPiece + 2 * kMaxJournalLine);
    text += kJournalHeader;
    text += id;
    text += '\t';
    text += base;
    text += '\n';
    bool written = true;
    for (PlacementStep& s : m_steps) {
      // Each step names the very file it moves.
      struct stat st;
      const std::string path(s.path);
      if (s.kind == PlacementStep::Kind::kPlace) {
        const std::string name(s.name);
        const int found = ::fstatat(m_staging, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno
                          : S_ISREG(st.st_mode)                                               ? 0
                                                                                               : EINVAL;
        if (found) {
          failure = Error(found, "Cannot place '" + m_tree->RootPath() + "/" + path + "'");
          break;
        }
        if (s.identity.kind == StepIdentity::Kind::kFile) {  // its digest came with it
          s.identity.size = static_cast<uint64_t>(st.st_size);
        } else {
          failure = IdentityOf(m_staging, name, st, m_tree->RootPath() + "/" + path, &s.identity);
        }
      } else if (s.kind == PlacementStep::Kind::kKeep) {
        const FsError e = m_tree->Stat(path, &st);
        s.identity = StepIdentity();
        if (e.code == ENOENT) {
          // Gone meanwhile: nothing to keep.
        } else if (!e.Ok()) {
          failure = e;
        } else if (KindOfEntry(st) == StepIdentity::Kind::kFile && known && known(path, st, &s.identity.sha256)) {
          s.identity.kind = StepIdentity::Kind::kFile;
          s.identity.size = static_cast<uint64_t>(st.st_size);
        } else {
          // Read once to name it; a folder or special file put there meanwhile fails the placement.
          int dir = -1;
          failure = m_tree->OpenParent(path, false, &dir);
          if (failure.Ok())
            failure = IdentityOf(dir, SafeTree::LastSegment(path), st, m_tree->RootPath() + "/" + path, &s.identity);
        }
      }
      if (!failure.Ok()) break;
      AppendStep(s, &text);
      if (text.size() >= kPiece) {
        written = file.Write(text.data(), text.size());
        text.clear();
        if (!written) break;
      }
    }
    if (failure.Ok()) {
      text += kJournalEnd;
      text += '\n';
      if (!written || !file.Write(text.data(), text.size()) || !file.Commit()) code = file.Error() ? file.Error() : EIO;
    }
  }
  if (code || !failure.Ok()) {
    // The temporary goes with `file`; a journal renamed in but not synced goes too.
    ::unlinkat(m_own, kPlacementJournalName, 0);
    return failure.Ok() ? Error(code, "Cannot write " + where) : failure;
  }
  return FsError();
}

FsError Placement::Perform(const std::string& id, const std::string& base, const UndoNote& note,
                           const KnownDigest& known) {
  FsError e = OpenRollback();
  if (e.Ok()) e = WriteJournal(id, base, known);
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
  if (!e.Ok()) Undo(note);
  return e;
}

FsError Placement::UndoStep(const PlacementStep& s, const UndoNote& note, Stuck* stuck) {
  const std::string path(s.path), name(s.name);
  // A placed file in the way of nothing of the mirror's: the step is dropped.
  const auto drop = [&](const std::string& why) {
    if (note) note(why, path, false);
    return FsError();
  };
  // A kept file that cannot go back: it stays, with the journal; the note
  // says what frees it.
  const auto block = [&](const std::string& why, const std::string& frees) {
    ++m_blocked;
    if (note) note(why + ": " + frees, path, true);
    return FsError();
  };
  const char* const kMoveAway = "it goes back once that is moved away";
  // A failure that something in the way explains drops or blocks the step;
  // any other is tried again at the next start.
  const auto failed = [&](const FsError& e, bool keeps) {
    return InTheWay(e.code) ? (keeps ? block(e.message, kMoveAway) : drop(e.message)) : e;
  };
  struct stat st;
  switch (s.kind) {
    case PlacementStep::Kind::kPlace: {
      FsError e = m_tree->Stat(path, &st);
      if (e.code == ENOENT) return FsError();  // never placed, or moved out already
      if (!e.Ok()) return failed(e, false);
      // Not the file this step placed (the kept one back already, or a file
      // of another placement): it stays. Only what is no file at all is
      // worth a note.
      if (!S_ISREG(st.st_mode)) return drop(KindOf(st));
      bool same = false;
      e = SameAt(s.identity, path, st, &same);
      if (!e.Ok()) return failed(e, false);
      if (!same) return FsError();
      e = Fault("undo", path);
      if (e.Ok()) e = m_tree->MoveOut(path, m_staging, name);
      if (e.Ok() || e.code == ENOENT) return FsError();
      stuck->push_back(StuckFile{path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
      return failed(e, false);
    }
    case PlacementStep::Kind::kKeep: {
      if (m_rollback < 0 || ::fstatat(m_rollback, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Never kept, or back already.
        if (m_rollback < 0 || errno == ENOENT) return FsError();
        return Error(errno, "Cannot read the rollback folder of '" + m_tree->RootPath() + "'");
      }
      struct stat there;
      const FsError found = m_tree->Stat(path, &there);
      // Still in place (it was linked, not moved), whatever was written to
      // it since: both names are one file, and nothing needs to go back.
      if (found.Ok() && there.st_dev == st.st_dev && there.st_ino == st.st_ino) return FsError();
      bool same = false;
      FsError e = Same(s.identity, m_rollback, name, st, std::string(kRollbackName) + "/" + name, &same);
      if (!e.Ok()) return e;
      if (!same)
        return block("the rollback folder holds something else under its name (" + std::string(kMirrorOwnFolder) +
                         "/" + kRollbackName + "/" + name + ")",
                     "only removing the journal (" + std::string(kMirrorOwnFolder) + "/" + kPlacementJournalName +
                         ") frees the mirror, and gives that file up");
      if (found.Ok()) {
        // The placed file that could not go out is replaced.
        const bool placed = S_ISREG(there.st_mode) && std::any_of(stuck->begin(), stuck->end(), [&](const StuckFile& f) {
                              return f.path == path && f.device == static_cast<uint64_t>(there.st_dev) &&
                                     f.inode == static_cast<uint64_t>(there.st_ino);
                            });
        if (!placed) {
          // Its very content stands there already (a copy of the folder
          // has parted the two names): nothing to bring back either.
          e = SameAt(s.identity, path, there, &same);
          if (!e.Ok()) return failed(e, true);
          return same ? FsError() : block(KindOf(there), kMoveAway);
        }
      } else if (found.code != ENOENT) {
        return failed(found, true);
      }
      e = Fault("undo", path);
      if (e.Ok()) e = m_tree->MoveInto(m_rollback, name, path);
      return e.Ok() ? FsError() : failed(e, true);
    }
    case PlacementStep::Kind::kMakeFolder:
      m_tree->RemoveEmptyFolder(path);
      return FsError();
  }
  return FsError();
}

void Placement::Undone() {
  if (m_rollback >= 0) ClearFolder(m_rollback);
  ::unlinkat(m_own, kPlacementJournalName, 0);
  ::fsync(m_own);
}

FsError Placement::Undo(const UndoNote& note) {
  FsError first;
  Stuck stuck;
  m_blocked = 0;
  for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
    const FsError e = UndoStep(*it, note, &stuck);
    if (!e.Ok() && first.Ok()) first = e;
  }
  const FsError synced = m_tree->SyncTouchedDirectories();
  if (first.Ok()) first = synced;
  if (first.Ok() && m_blocked)
    first = Error(EEXIST, "The mirror is mixed: " + std::to_string(m_blocked) +
                              " replaced files cannot go back and stay in the rollback folder of '" +
                              m_tree->RootPath() + "'");
  // Undone: the journal has nothing more to tell.
  if (first.Ok()) Undone();
  return first;
}

void Placement::Finish() {
  // Past the commit nothing fails the placement any more: a fault here only
  // marks the moment (a crash there leaves the clearing to the next start).
  if (m_fault && *m_fault) (*m_fault)("finish");
  const bool cleared = !(m_fault && *m_fault && (*m_fault)("clear"));
  if (m_rollback >= 0 && cleared) ClearFolder(m_rollback);
  ::unlinkat(m_own, kPlacementJournalName, 0);
}

PlacementJournal::PlacementJournal(int fd, const std::atomic<bool>* stop, size_t piece)
    : m_fd(fd), m_stop(stop), m_piece(std::max<size_t>(1, piece)) {}

PlacementJournal::Read PlacementJournal::Check() {
  struct stat st;
  if (::fstat(m_fd, &st) != 0) {
    m_error = errno;
    return Read::kError;
  }
  if (!S_ISREG(st.st_mode)) return Read::kDamaged;
  m_size = static_cast<uint64_t>(st.st_size);
  std::unique_ptr<char[]> piece(new char[m_piece]);
  std::string line;  // one whole line, carried from piece to piece
  bool header = true, ended = false;
  for (uint64_t at = 0; at < m_size;) {
    if (Stopped()) return Read::kStopped;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(m_piece, m_size - at));
    if (!ReadAt(m_fd, piece.get(), size, at, &m_error)) return Read::kError;
    at += size;
    for (size_t from = 0; from < size;) {
      const char* newline = static_cast<const char*>(std::memchr(piece.get() + from, '\n', size - from));
      const size_t end = newline ? static_cast<size_t>(newline - piece.get()) : size;
      if (line.size() + (end - from) > kMaxJournalLine) return Read::kDamaged;
      line.append(piece.get() + from, end - from);
      from = end + 1;
      if (!newline) break;
      // Nothing may follow the end.
      if (ended) return Read::kDamaged;
      if (header) {
        if (line.compare(0, kJournalHeaderSize, kJournalHeader) == 0)
          m_format = 3;
        else if (line.compare(0, kJournalHeaderSize, kJournalHeaderTwo) == 0)
          m_format = 2;
        else
          return Read::kDamaged;
        std::string_view f[2];
        if (Fields(std::string_view(line).substr(kJournalHeaderSize), f, 2) != 2) return Read::kDamaged;
        m_id = std::string(f[0]);
        m_base = std::string(f[1]);
        if (!ValidName(m_id) || (!m_base.empty() && !ValidName(m_base))) return Read::kDamaged;
        header = false;
      } else if (line == kJournalEnd) {
        ended = true;
      } else {
        PlacementStep step;
        if (!ParseStep(line, m_format, &step)) return Read::kDamaged;
      }
      line.clear();
    }
  }
  return ended && line.empty() ? Read::kOk : Read::kDamaged;
}

PlacementJournal::Read PlacementJournal::Backwards(const std::function<bool(const PlacementStep&)>& step) {
  // A piece with what is left of the piece after it: the start of that one,
  // up to its first line break, ends a line that began further back.
  std::string buffer, tail;
  buffer.reserve(m_piece + kMaxJournalLine + 1);
  for (uint64_t at = m_size; at > 0;) {
    if (Stopped()) return Read::kStopped;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(m_piece, at));
    at -= size;
    buffer.resize(size);
    if (!ReadAt(m_fd, &buffer[0], size, at, &m_error)) return Read::kError;
    buffer += tail;
    size_t end = buffer.size();  // one past the line break of the last line not yet taken
    while (end > 0) {
      const size_t lineBreak = end - 1;
      if (buffer[lineBreak] != '\n') return Read::kDamaged;
      const size_t before = lineBreak == 0 ? std::string::npos : buffer.rfind('\n', lineBreak - 1);
      if (before == std::string::npos && at > 0) break;  // begun in the piece before
      const size_t start = before == std::string::npos ? 0 : before + 1;
      const std::string_view line = std::string_view(buffer).substr(start, lineBreak - start);
      end = start;
      if ((start == 0 && at == 0) || line == kJournalEnd) continue;  // the header, the end
      PlacementStep s;
      if (!ParseStep(line, m_format, &s)) return Read::kDamaged;
      if (!step(s)) return Read::kOk;
    }
    tail.assign(buffer, 0, end);
    if (tail.size() > kMaxJournalLine + 1) return Read::kDamaged;
  }
  return Read::kOk;
}

FsError RecoverPlacement(SafeTree* tree, int own, int staging, StateRead state, const std::string& committed,
                         const UndoNote& note, const std::atomic<bool>* stop, Recovery* found) {
  *found = Recovery::kNone;
  Placement placement(tree, own, staging, nullptr);
  placement.m_rollback = ::openat(own, kRollbackName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int rollbackError = placement.m_rollback < 0 ? errno : 0;
  // A journal that cannot be undone goes with the rollback folder's files
  // only while each of them has another name: else both stay, and so they do
  // while the folder cannot be read.
  const auto unusable = [&](Recovery dropped, Recovery kept) {
    int listError = 0;
    if (placement.m_rollback >= 0 && HoldsOnlyCopies(placement.m_rollback, &listError)) {
      if (listError) return Error(listError, "Cannot read the rollback folder of '" + tree->RootPath() + "'");
      *found = kept;
      return FsError();
    }
    ClearEntry(own, kPlacementJournalName);
    if (placement.m_rollback >= 0) ClearFolder(placement.m_rollback);
    ::fsync(own);
    *found = dropped;
    return FsError();
  };
  const int fd = OpenRegularFile(own, kPlacementJournalName);
  const int code = fd < 0 ? errno : 0;
  // No journal: whatever a commit left in the rollback folder goes now.
  if (code == ENOENT) {
    if (placement.m_rollback >= 0) ClearFolder(placement.m_rollback);
    return FsError();
  }
  // Beside a journal, a rollback folder that cannot be opened is no empty
  // one: it may hold the only copies of the files the journal replaced.
  if (rollbackError && rollbackError != ENOENT) {
    if (fd >= 0) ::close(fd);
    return Error(rollbackError, "Cannot open the rollback folder of '" + tree->RootPath() + "'");
  }
  // A link or anything but a regular file: not a journal this updater
  // wrote, and nothing can be undone by it. Any other error is a read error.
  if (code == ELOOP || code == EINVAL || code == ENXIO) return unusable(Recovery::kDamaged, Recovery::kDamagedKept);
  if (code) return Error(code, "Cannot read the placement journal of '" + tree->RootPath() + "'");
  PlacementJournal journal(fd, stop);
  const auto ended = [&](Recovery r) {
    ::close(fd);
    *found = r;
    return FsError();
  };
  const auto endedUnusable = [&](Recovery dropped, Recovery kept) {
    ::close(fd);
    return unusable(dropped, kept);
  };
  switch (journal.Check()) {
    case PlacementJournal::Read::kOk: break;
    case PlacementJournal::Read::kStopped: return ended(Recovery::kStopped);
    case PlacementJournal::Read::kError:
      ::close(fd);
      return Error(journal.Error(), "Cannot read the placement journal of '" + tree->RootPath() + "'");
    case PlacementJournal::Read::kDamaged:
      return endedUnusable(Recovery::kDamaged, Recovery::kDamagedKept);
  }
  if (state == StateRead::kWhole && journal.Id() == committed) {
    placement.Finish();
    return ended(Recovery::kFinished);
  }
  // Without a state to tell, the files stay: moving back what may be a
  // later placement's would leave its index without them, while a run that
  // finds them checks them again. A missing state tells only a journal that
  // began from none (the mirror's first placement); one that began from a
  // committed placement is undecided too: the state that named it went.
  if (state == StateRead::kMissing && !journal.Base().empty())
    return endedUnusable(Recovery::kStale, Recovery::kNoStateKept);
  if (state != StateRead::kWhole && state != StateRead::kMissing)
    return endedUnusable(Recovery::kStale, Recovery::kUndecidedKept);
  // Begun from another state than this one: a journal put back after later
  // placements, or a live one beside a state put back from an earlier copy.
  // Nothing tells which, so it moves nothing.
  if (journal.Base() != committed) return endedUnusable(Recovery::kStale, Recovery::kStaleKept);
  FsError first;
  Placement::Stuck stuck;
  const PlacementJournal::Read read = journal.Backwards([&](const PlacementStep& s) {
    const FsError e = placement.UndoStep(s, note, &stuck);
    if (!e.Ok() && first.Ok()) first = e;
    return true;
  });
  const FsError synced = tree->SyncTouchedDirectories();
  if (first.Ok()) first = synced;
  if (read == PlacementJournal::Read::kStopped) return ended(Recovery::kStopped);
  if (read != PlacementJournal::Read::kOk && first.Ok())
    first = Error(journal.Error() ? journal.Error() : EIO,
                  "Cannot read the placement journal of '" + tree->RootPath() + "'");
  if (first.Ok() && placement.m_blocked) return ended(Recovery::kMixed);
  if (first.Ok()) placement.Undone();
  ::close(fd);
  *found = Recovery::kUndone;
  return first;
}

}  // namespace updater_module
