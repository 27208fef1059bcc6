#pragma once
// What a mirror knows about itself, kept in its own folder: the SHA-256 of
// each file it hashed or placed, keyed by (device, inode, size, modification
// time), so a run over an unchanged mirror reads no file's content; which of
// those files it placed itself (only those are ever removed); the indexes it
// placed; and the id of its last committed placement. The file is replaced
// atomically; a damaged one, or anything but a regular file in its place, is
// dropped (files are then hashed again, and none counts as placed). One that
// cannot be read (an I/O error) is never taken for damaged: a run stops, and
// it stays as it is.
//
// Format 2, one record a line, fields separated by tabs:
//   larkspan mirror state 2
//   I <path>                                            a published index
//   T <id>                                              the last committed placement
//   F <dev> <ino> <size> <mtime s> <mtime ns> <sha256> <placed 0|1> <path>
// Format 1 (F records without the placed field) is read with nothing placed.
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/update_index.h"

namespace updater_module {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtimeSeconds = 0;
  int64_t mtimeNanoseconds = 0;

  static FileIdentity Of(const struct stat& st);
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtimeSeconds == o.mtimeSeconds &&
           mtimeNanoseconds == o.mtimeNanoseconds;
  }
};

struct FileRecord {
  FileIdentity identity;
  Sha256 sha256{};
  bool placed = false;
};

// What reading the state found.
enum class StateRead : uint8_t {
  kWhole,
  kMissing,     // none: a new mirror, or one whose state went
  kDamaged,     // read and found damaged, or no regular file in its place
  kUnreadable,  // a read error: what it holds is not known
};

class MirrorState {
 public:
  // The state is empty unless it was read whole; a damaged one is replaced
  // at the next save. `error`: the errno of a read error.
  StateRead Load(int dirFd, const std::string& name, int* error = nullptr);
  bool LoadText(const std::string& text);
  std::string Text() const;
  // Written to a temporary file, synced and renamed over the old one;
  // `replaced` tells whether the rename happened even when a later sync failed.
  bool Save(int dirFd, const std::string& name, std::string* error, bool* replaced = nullptr) const;

  // The known digest of a file whose identity still matches, or null.
  const Sha256* Known(const std::string& path, const FileIdentity& identity) const;
  // Keeps whether the mirror placed it.
  void Remember(const std::string& path, const FileIdentity& identity, const Sha256& digest);
  void RememberPlaced(const std::string& path, const FileIdentity& identity, const Sha256& digest);
  void Forget(const std::string& path) { m_changed |= m_files.erase(path) != 0; }
  bool Placed(const std::string& path) const;
  // Views of the state's own paths: each stays valid until that path is forgotten.
  std::vector<const std::string*> PlacedPaths() const;

  const std::set<std::string>& Indexes() const { return m_indexes; }
  void SetIndexes(std::set<std::string> indexes);
  void AddIndex(const std::string& path) { m_changed |= m_indexes.insert(path).second; }
  const std::string& Committed() const { return m_committed; }
  void SetCommitted(const std::string& id);
  // Whether anything differs from what was loaded or last saved.
  bool Changed() const { return m_changed; }
  size_t FileCount() const { return m_files.size(); }

 private:
  // Reading, a line at a time (the file is read in pieces, never whole).
  class Reader;
  void Clear();
  // The text in pieces of about a mebibyte; false when `sink` fails.
  template <class Sink>
  bool Write(Sink&& sink) const;

  std::unordered_map<std::string, FileRecord> m_files;
  std::set<std::string> m_indexes;
  std::string m_committed;
  mutable bool m_changed = false;
};

}  // namespace updater_module
