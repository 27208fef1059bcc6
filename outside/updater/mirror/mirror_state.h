#pragma once
// What a mirror knows about itself, kept in its own folder: the SHA-256 of each
// file it placed, keyed by (device, inode, size, modification time), so a run
// over an unchanged mirror reads no file's content; and the indexes it placed.
// The file is replaced atomically; a damaged one is dropped (files are then
// hashed again).
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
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
};

class MirrorState {
 public:
  // False when the file was there but damaged (the state is then empty).
  bool Load(int dirFd, const std::string& name);
  // Written to a temporary file, synced and renamed over the old one.
  bool Save(int dirFd, const std::string& name, std::string* error) const;

  // The known digest of a file whose identity still matches, or null.
  const Sha256* Known(const std::string& path, const FileIdentity& identity) const;
  void Remember(const std::string& path, const FileIdentity& identity, const Sha256& digest);
  void Forget(const std::string& path) { m_changed |= m_files.erase(path) != 0; }

  const std::set<std::string>& Indexes() const { return m_indexes; }
  void SetIndexes(std::set<std::string> indexes);
  void AddIndex(const std::string& path) { m_changed |= m_indexes.insert(path).second; }
  // Whether anything differs from what was loaded or last saved.
  bool Changed() const { return m_changed; }
  size_t FileCount() const { return m_files.size(); }
  std::vector<std::string> Paths() const;

 private:
  std::unordered_map<std::string, FileRecord> m_files;
  std::set<std::string> m_indexes;
  mutable bool m_changed = false;
};

}  // namespace updater_module
