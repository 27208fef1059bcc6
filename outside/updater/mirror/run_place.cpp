// The placement of everything staged, and its commit.
#include "mirror/run.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace updater_module {
namespace run {

namespace {

std::string NewPlacementId() {
  uint8_t bytes[12];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const uint64_t now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>((now >> (8 * (i % 8))) ^ ::getpid() >> i);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string id;
  for (uint8_t b : bytes) {
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 15]);
  }
  return id;
}

}  // namespace

// Makes sure the folders of `path` are there or made by the placement; a
// link, a file or anything else in their way is a failure found now.
bool MirrorRun::PlanFolders(const std::string& path, const std::string& index, const std::set<std::string>& dropping,
                 Placement* placement) {
  bool missing = false;
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    auto known = m_place.folders.find(folder);
    if (known != m_place.folders.end()) {
      missing = known->second == FolderKind::kMissing;
      continue;
    }
    if (!missing) {
      struct stat st;
      const FsError e = m_folder.tree.Stat(folder, &st);
      if (e.code == ENOENT) {
        missing = true;
      } else if (!e.Ok()) {
        return CannotWrite(e.message);
      } else if (S_ISLNK(st.st_mode)) {
        return CannotWrite(
                    "Cannot open '" + m_folder.tree.RootPath() + "/" + folder + "': a symbolic link stands in the way");
      } else if (S_ISREG(st.st_mode) && dropping.count(folder)) {
        missing = true;  // a file of this mirror that goes before the folder is made
      } else if (!S_ISDIR(st.st_mode)) {
        return BadIndex("'" + path + "' needs a folder where the mirror has " +
                            (S_ISREG(st.st_mode) ? "the file '" : "the special file '") + folder + "'",
                        index);
      }
    }
    m_place.folders[folder] = missing ? FolderKind::kMissing : FolderKind::kFolder;
    if (missing) placement->MakeFolder(folder);
  }
  return true;
}

// The file at `path` is kept for the rollback when there is one; a folder or
// a special file in its place is a clash.
bool MirrorRun::PlanTarget(const std::string& path, const std::string& index, Placement* placement) {
  if (m_place.folders.count(path))
    return BadIndex("'" + path + "' is also a folder the placement needs", index);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && m_place.folders[path.substr(0, slash)] == FolderKind::kMissing) return true;
  struct stat st;
  const FsError e = m_folder.tree.Stat(path, &st);
  if (e.code == ENOENT) return true;
  if (!e.Ok()) return CannotWrite(e.message);
  if (S_ISDIR(st.st_mode)) return BadIndex("the mirror has a folder at '" + path + "'", index);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return BadIndex("the mirror has a special file at '" + path + "'", index);
  placement->Keep(path, false);
  return true;
}

void MirrorRun::PlaceAll() {
  if (Stopping()) {
    Cancelled();
    return;
  }
  Placement placement(&m_folder.tree, m_folder.own, m_folder.staging, &m_request.fault);
  std::set<std::string> dropping;
  const std::vector<const std::string*> placedBefore =
      m_plan.removalsBlocked ? std::vector<const std::string*>() : State().PlacedPaths();
  if (!placedBefore.empty()) {
    // Every path a published index lists: files this mirror placed go only
    // when none lists them any more. Views of the indexes' own paths: no
    // path is copied, and the set goes before the placement is planned.
    std::vector<std::string> signatures;
    signatures.reserve(m_plan.fetched.size() + m_plan.published.size());
    size_t count = 0;
    for (const Fetched& f : m_plan.fetched) count += f.index.Count();
    for (const auto& o : m_plan.others) count += o.second.Count();
    std::unordered_set<std::string_view> listed(count + 2 * signatures.capacity());
    auto addIndex = [&](const UpdateIndex& index) {
      for (size_t i = 0; i < index.Count(); ++i) listed.insert(index.Path(i));
    };
    for (const Fetched& f : m_plan.fetched) {
      addIndex(f.index);
      listed.insert(f.group->index);
      if (KeysTrusted()) listed.insert(signatures.emplace_back(SignaturePath(f.group->index)));
    }
    for (const auto& o : m_plan.others) addIndex(o.second);
    for (const std::string& index : m_plan.published) {
      listed.insert(index);
      listed.insert(signatures.emplace_back(SignaturePath(index)));
    }
    for (const std::string* placedPath : placedBefore) {
      if (listed.count(*placedPath)) continue;
      const std::string path = *placedPath;  // Forget drops the state's own copy
      struct stat st;
      if (m_folder.tree.Stat(path, &st).Ok() && S_ISREG(st.st_mode)) {
        placement.Keep(path, true);
        dropping.insert(path);
      } else {
        // Gone, or no longer a file of ours: nothing to remove.
        State().Forget(path);
      }
    }
  }
  // Small: a large run places many files.
  struct Placed {
    const StagedFile* entry;  // null: an index or its signature
    const Fetched* fetched;
    bool signature;
    std::string Path() const {
      if (entry) return entry->Path();
      return signature ? SignaturePath(fetched->group->index) : fetched->group->index;
    }
  };
  std::vector<Placed> placed;
  size_t placing = 2 * m_plan.fetched.size();
  for (const Fetched& f : m_plan.fetched) placing += f.files.size();
  placed.reserve(placing);
  auto plan = [&](const std::string& staged, const std::string& path, const StagedFile* entry, const Fetched& f) {
    if (!PlanFolders(path, f.group->index, dropping, &placement) || !PlanTarget(path, f.group->index, &placement))
      return false;
    placement.Place(staged, path, entry ? &entry->File().sha256 : nullptr);
    placed.push_back(Placed{entry, &f, !entry && path != f.group->index});
    return true;
  };
  for (const Fetched& f : m_plan.fetched)
    for (const StagedFile& s : f.files)
      if (!plan(StagedName(s), s.Path(), &s, f)) return;
  // Indexes come last, each after its signature.
  for (const Fetched& f : m_plan.fetched) {
    if (!f.stagedSignature.empty() && !plan(f.stagedSignature, SignaturePath(f.group->index), nullptr, f)) return;
    if (!f.stagedIndex.empty() && !plan(f.stagedIndex, f.group->index, nullptr, f)) return;
  }

  std::set<std::string> published = m_plan.published;
  for (const Fetched& f : m_plan.fetched) published.insert(f.group->index);
  if (placement.Empty()) {
    State().SetIndexes(published);
    IndexesProcessed();
    return;
  }

  const std::string id = NewPlacementId();
  // A kept file the state knows unchanged is named by the digest it holds.
  const KnownDigest known = [this](const std::string& path, const struct stat& st, Sha256* digest) {
    const Sha256* found = State().Known(path, FileIdentity::Of(st));
    if (found) *digest = *found;
    return found != nullptr;
  };
  const FsError e = placement.Perform(id, State().Committed(), UndoNotes(), known);
  if (!e.Ok()) {
    CannotWrite(e.message);
    return;
  }

  // The commit: the state that names this placement.
  for (const Placed& p : placed) {
    struct stat st;
    const std::string path = p.Path();
    if (!m_folder.tree.Stat(path, &st).Ok()) continue;
    if (p.entry) {
      State().RememberPlaced(path, FileIdentity::Of(st), p.entry->File().sha256);
    } else if (path != p.fetched->group->index) {
      Sha256Stream hash;
      Sha256 digest;
      hash.Update(p.fetched->signature.data(), p.fetched->signature.size());
      if (hash.Final(&digest)) State().RememberPlaced(path, FileIdentity::Of(st), digest);
    }
  }
  for (const std::string& path : dropping) State().Forget(path);
  State().SetIndexes(published);
  State().SetCommitted(id);
  std::string error;
  bool replaced = false;
  const int injected = Fault("state");
  if (injected || !State().Save(m_folder.own, kStateName, &error, &replaced)) {
    if (injected) error = std::string("Cannot save the mirror's state: ") + std::strerror(injected);
    // Not recorded: the placement is undone (a state that was replaced but
    // not synced stands, and so does the placement).
    if (!replaced) {
      const FsError undone = placement.Undo(UndoNotes());
      if (!undone.Ok()) m_observer->Journal(0, "The update cannot be undone until the next start", undone.message);
      // What the state on disk says is what stands.
      m_folder.stateRead = State().Load(m_folder.own, kStateName, &m_folder.stateError);
    } else {
      placement.Finish();
    }
    CannotWrite(error);
    return;
  }
  placement.Finish();

  m_place.changed = true;
  // Each component's list made at its size at once.
  std::map<std::string, size_t> perComponent;
  for (const Placed& p : placed)
    if (p.entry)
      for (const std::string& component : p.entry->index->Traits(p.entry->at).components) ++perComponent[component];
  for (const auto& c : perComponent) m_outcome.installed[c.first].reserve(c.second);
  m_outcome.folder = m_folder.tree.RootPath() + "/";
  for (const Placed& p : placed) {
    if (!p.entry) continue;
    const std::string path = p.Path();
    for (const std::string& component : p.entry->index->Traits(p.entry->at).components)
      m_outcome.installed[component].push_back(path);
  }
  for (const PlacementStep& s : placement.Steps()) {
    if (s.kind != PlacementStep::Kind::kKeep || !s.removes || !s.done) continue;
    const std::string path(s.path);
    m_observer->Journal(0, "File removed", path);
    m_folder.tree.RemoveEmptyFoldersOf(path);
  }
  m_folder.tree.SyncTouchedDirectories();
  IndexesProcessed();
}

void MirrorRun::IndexesProcessed() {
  for (const Fetched& f : m_plan.fetched) {
    m_observer->Journal(updater::kJournalCodeValue, "Index processed", f.group->index);
    if (f.index.serial)
      m_observer->Journal(0, "The published index has serial " + std::to_string(f.index.serial), f.group->index);
  }
}

}  // namespace run
}  // namespace updater_module
