#include "mirror/mirror_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "index/regular_file.h"
#include "index/relative_path.h"
#include "mirror/safe_tree.h"

namespace updater_module {

namespace {

const char kHeader[] = "larkspan mirror state 2\n";
const char kHeaderOne[] = "larkspan mirror state 1\n";
constexpr size_t kMaxStateBytes = size_t(2) << 30;


std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool Number(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno || !end || *end || text[0] == '-' || text[0] == '+') return false;
  *value = v;
  return true;
}

bool SignedNumber(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 20 || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || !end || *end) return false;
  *value = v;
  return true;
}

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  id.mtimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return id;
}

bool MirrorState::Load(int dirFd, const std::string& name) {
  std::string text;
  int code = 0;
  if (ReadRegularFile(dirFd, name, kMaxStateBytes, &text, &code)) return LoadText(text);
  m_files.clear();
  m_indexes.clear();
  m_committed.clear();
  // Missing: a new mirror. Anything else in its place is replaced at the next save.
  m_changed = code != ENOENT;
  return code == ENOENT;
}

bool MirrorState::LoadText(const std::string& text) {
  m_files.clear();
  m_indexes.clear();
  m_committed.clear();
  m_changed = false;
  const bool current = text.compare(0, sizeof kHeader - 1, kHeader) == 0;
  const bool first = !current && text.compare(0, sizeof kHeaderOne - 1, kHeaderOne) == 0;
  bool ok = (current || first) && text.back() == '\n';
  size_t start = current ? sizeof kHeader - 1 : sizeof kHeaderOne - 1;
  const size_t placedFields = current ? 1 : 0;
  while (ok && start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::vector<std::string> f = Fields(text.substr(start, end - start));
    start = end + 1;
    if (f.size() == 2 && f[0] == "I" && CheckRelativePath(f[1], nullptr)) {
      m_indexes.insert(f[1]);
      continue;
    }
    if (current && f.size() == 2 && f[0] == "T" && !f[1].empty()) {
      m_committed = f[1];
      continue;
    }
    FileRecord record;
    ok = f.size() == 8 + placedFields && f[0] == "F" && Number(f[1], &record.identity.device) &&
         Number(f[2], &record.identity.inode) && Number(f[3], &record.identity.size) &&
         SignedNumber(f[4], &record.identity.mtimeSeconds) && SignedNumber(f[5], &record.identity.mtimeNanoseconds) &&
         record.identity.mtimeNanoseconds >= 0 && record.identity.mtimeNanoseconds < 1000000000 &&
         Sha256FromHex(f[6], &record.sha256) && (!current || f[7] == "0" || f[7] == "1") &&
         CheckRelativePath(f.back(), nullptr);
    record.placed = ok && current && f[7] == "1";
    if (ok) m_files[f.back()] = record;
  }
  if (!ok) {
    m_files.clear();
    m_indexes.clear();
    m_committed.clear();
    m_changed = true;  // the damaged file is replaced
  }
  return ok;
}

std::string MirrorState::Text() const {
  std::string text = kHeader;
  text.reserve(m_files.size() * 140 + 64);
  for (const std::string& index : m_indexes) text += "I\t" + index + "\n";
  if (!m_committed.empty()) text += "T\t" + m_committed + "\n";
  // In path order: the same state is always the same text.
  std::vector<const std::pair<const std::string, FileRecord>*> files;
  files.reserve(m_files.size());
  for (const auto& f : m_files) files.push_back(&f);
  std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  char numbers[128];
  for (const auto* f : files) {
    const FileIdentity& id = f->second.identity;
    std::snprintf(numbers, sizeof numbers, "F\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRId64 "\t%" PRId64 "\t",
                  id.device, id.inode, id.size, id.mtimeSeconds, id.mtimeNanoseconds);
    text += numbers;
    text += HexOf(f->second.sha256);
    text += f->second.placed ? "\t1\t" : "\t0\t";
    text += f->first;
    text += '\n';
  }
  return text;
}

bool MirrorState::Save(int dirFd, const std::string& name, std::string* error, bool* replaced) const {
  if (replaced) *replaced = false;
  const std::string text = Text();
  const std::string temporary = name + ".new";
  // Whatever a crash or somebody else left at the temporary name goes first:
  // a FIFO there must not block the open, nor a folder fail every save.
  ClearEntry(dirFd, temporary);
  const int fd = ::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  int code = ok ? 0 : errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
    // A folder in the state's place: it goes, and the rename is tried again.
    code = errno;
    ok = ClearEntry(dirFd, name) && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0;
  }
  if (ok && replaced) *replaced = true;
  if (ok && ::fsync(dirFd) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlinkat(dirFd, temporary.c_str(), 0);
    *error = std::string("Cannot save the mirror's state: ") + std::strerror(code ? code : EIO);
  }
  if (ok) m_changed = false;
  return ok;
}

const Sha256* MirrorState::Known(const std::string& path, const FileIdentity& identity) const {
  const auto found = m_files.find(path);
  return found != m_files.end() && found->second.identity == identity ? &found->second.sha256 : nullptr;
}

bool MirrorState::Placed(const std::string& path) const {
  const auto found = m_files.find(path);
  return found != m_files.end() && found->second.placed;
}

std::vector<std::string> MirrorState::PlacedPaths() const {
  std::vector<std::string> paths;
  for (const auto& f : m_files)
    if (f.second.placed) paths.push_back(f.first);
  return paths;
}

void MirrorState::Remember(const std::string& path, const FileIdentity& identity, const Sha256& digest) {
  FileRecord& r = m_files[path];
  if (r.identity == identity && r.sha256 == digest) return;
  r.identity = identity;
  r.sha256 = digest;
  m_changed = true;
}

void MirrorState::RememberPlaced(const std::string& path, const FileIdentity& identity, const Sha256& digest) {
  FileRecord& r = m_files[path];
  if (r.placed && r.identity == identity && r.sha256 == digest) return;
  r.identity = identity;
  r.sha256 = digest;
  r.placed = true;
  m_changed = true;
}

void MirrorState::SetCommitted(const std::string& id) {
  if (id == m_committed) return;
  m_committed = id;
  m_changed = true;
}

void MirrorState::SetIndexes(std::set<std::string> indexes) {
  if (indexes == m_indexes) return;
  m_indexes.swap(indexes);
  m_changed = true;
}

}  // namespace updater_module
