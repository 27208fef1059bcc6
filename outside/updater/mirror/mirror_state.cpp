#include "mirror/mirror_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "index/regular_file.h"
#include "index/relative_path.h"
#include "mirror/record_fields.h"
#include "mirror/safe_tree.h"

namespace updater_module {

namespace {

// Compared without the trailing line break, because Reader hands over each line with its break
// already cut.
const char kHeader[] = "larkspan mirror state 2\n";
const char kHeaderOne[] = "larkspan mirror state 1\n";
// A file past 2 GiB counts as damaged, not as unreadable, so it is dropped and hashing starts
// again.
constexpr size_t kMaxStateBytes = size_t(2) << 30;


// Both the read buffer and the point at which Write flushes text to its sink.
constexpr size_t kPiece = 1 << 20;

// Accepts an optional '-' and at most 19 digits; "-9223372036854775808" is allowed through the
// one-larger negative bound, then 0 - magnitude wraps to exactly INT64_MIN.
bool SignedNumber(std::string_view text, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  uint64_t magnitude = 0;
  if (text.size() > 19 || !Number(text, &magnitude)) return false;
  const uint64_t most = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  if (magnitude > most) return false;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

// Nanosecond mtime is kept so that a rewrite within the same second, at the same size and inode,
// still changes the identity and forces a rehash.
FileIdentity FileIdentity::Of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  id.mtimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return id;
}

class MirrorState::Reader {
 public:
  // Clearing first means any outcome starts from an empty state, never one mixed with an earlier
  // load.
  explicit Reader(MirrorState* state) : m_state(state) { m_state->Clear(); }

  // Takes the next bytes; false once the text is found damaged.
  bool Feed(const char* data, size_t size) {
    while (m_ok && size) {
      const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
      if (!end) {
        m_rest.append(data, size);
        // No line is ever that long.
        m_ok = m_rest.size() < 65536;
        return m_ok;
      }
      const size_t length = static_cast<size_t>(end - data);
      // With nothing carried over, the line is viewed in place in the buffer and is not copied.
      if (m_rest.empty()) {
        Line(std::string_view(data, length));
      } else {
        m_rest.append(data, length);
        Line(m_rest);
        m_rest.clear();
      }
      data += length + 1;
      size -= length + 1;
    }
    return m_ok;
  }

  void Damaged() { m_ok = false; }

  // Whether the whole text was a state: a header, and every line whole.
  bool Finish() {
    // An empty file (no header) or text whose last line lacks its break both fail here.
    const bool ok = m_ok && m_started && m_rest.empty();
    if (!ok) {
      m_state->Clear();
      m_state->m_changed = true;  // the damaged file is replaced
    }
    return ok;
  }

 private:
  void Line(std::string_view line) {
    if (!m_started) {
      m_started = true;
      // The first line picks the format: format 2 sets m_current, format 1 is accepted with no T
      // lines and no placed flags, and anything else damages the state.
      m_current = line == std::string_view(kHeader, sizeof kHeader - 2);
      m_ok = m_current || line == std::string_view(kHeaderOne, sizeof kHeaderOne - 2);
      return;
    }
    std::string_view f[10];
    const size_t count = Fields(line, f, 9);
    if (count == 2 && f[0] == "I" && CheckRelativePath(f[1], nullptr)) {
      m_state->m_indexes.emplace(f[1]);
      return;
    }
    if (m_current && count == 2 && f[0] == "T" && !f[1].empty()) {
      m_state->m_committed.assign(f[1]);
      return;
    }
    // F records have 8 fields in format 1 and 9 in format 2; the path is always the last field, so
    // in format 1 it sits in f[7].
    const size_t placedFields = m_current ? 1 : 0;
    FileRecord record;
    m_ok = count == 8 + placedFields && f[0] == "F" && Number(f[1], &record.identity.device) &&
           Number(f[2], &record.identity.inode) && Number(f[3], &record.identity.size) &&
           SignedNumber(f[4], &record.identity.mtimeSeconds) && SignedNumber(f[5], &record.identity.mtimeNanoseconds) &&
           record.identity.mtimeNanoseconds >= 0 && record.identity.mtimeNanoseconds < 1000000000 &&
           Sha256FromHex(f[6], &record.sha256) && (!m_current || f[7] == "0" || f[7] == "1");
    if (!m_ok) return;
    m_ok = CheckRelativePath(f[count - 1], nullptr);
    record.placed = m_current && f[7] == "1";
    // A repeated path overwrites the earlier record, so the last line for a path wins.
    if (m_ok) m_state->m_files[std::string(f[count - 1])] = record;
  }

  MirrorState* m_state;
  std::string m_rest;  // a line cut by the end of a piece
  bool m_ok = true;
  bool m_started = false;
  bool m_current = false;
};

void MirrorState::Clear() {
  m_files.clear();
  m_indexes.clear();
  m_committed.clear();
  m_changed = false;
}

StateRead MirrorState::Load(int dirFd, const std::string& name, int* error) {
  const int fd = OpenRegularFile(dirFd, name);
  if (fd < 0) {
    const int code = errno;
    Clear();
    if (code == ENOENT) return StateRead::kMissing;
    // A link or anything else but a regular file in its place is replaced at the next save.
    if (code == ELOOP || code == EINVAL) {
      m_changed = true;
      return StateRead::kDamaged;
    }
    if (error) *error = code;
    return StateRead::kUnreadable;
  }
  Reader reader(this);
  struct stat st;
  // A record takes some 130 bytes: the table is made about the right size at once.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxStateBytes)
    m_files.reserve(static_cast<size_t>(st.st_size) / 128);
  std::unique_ptr<char[]> piece(new char[kPiece]);
  uint64_t total = 0;
  bool ok = true;
  int failed = 0;
  for (;;) {
    const ssize_t n = ::read(fd, piece.get(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // n == 0 is end of file, with no error; a negative result that leaves errno at 0 still
      // counts as a failure, reported as EIO.
      failed = n < 0 ? (errno ? errno : EIO) : 0;
      break;
    }
    total += static_cast<uint64_t>(n);
    if (total > kMaxStateBytes || !reader.Feed(piece.get(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  // A read error discards the lines already fed; Clear leaves Changed false, so the file is not
  // marked for replacement.
  if (failed) {
    Clear();
    if (error) *error = failed;
    return StateRead::kUnreadable;
  }
  if (!ok) reader.Damaged();
  return reader.Finish() ? StateRead::kWhole : StateRead::kDamaged;
}

bool MirrorState::LoadText(const std::string& text) {
  Reader reader(this);
  // Feed's result is not checked because Finish tests the same flag.
  reader.Feed(text.data(), text.size());
  return reader.Finish();
}

template <class Sink>
bool MirrorState::Write(Sink&& sink) const {
  std::string text = kHeader;
  text.reserve(kPiece + 4096);
  for (const std::string& index : m_indexes) text += "I\t" + index + "\n";
  if (!m_committed.empty()) text += "T\t" + m_committed + "\n";
  // In path order: the same state is always the same text.
  std::vector<const std::pair<const std::string, FileRecord>*> files;
  files.reserve(m_files.size());
  for (const auto& f : m_files) files.push_back(&f);
  std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  // A line's fields but its path: five numbers, the digest, the placed flag.
  char fields[5 * 21 + 64 + 16];
  for (const auto* f : files) {
    const FileIdentity& id = f->second.identity;
    char* at = fields;
    *at++ = 'F';
    for (const uint64_t value : {id.device, id.inode, id.size}) {
      *at++ = '\t';
      at = std::to_chars(at, std::end(fields), value).ptr;
    }
    for (const int64_t value : {id.mtimeSeconds, id.mtimeNanoseconds}) {
      *at++ = '\t';
      at = std::to_chars(at, std::end(fields), value).ptr;
    }
    *at++ = '\t';
    at = HexInto(f->second.sha256, at);
    *at++ = '\t';
    *at++ = f->second.placed ? '1' : '0';
    *at++ = '\t';
    text.append(fields, static_cast<size_t>(at - fields));
    text += f->first;
    text += '\n';
    if (text.size() >= kPiece) {
      if (!sink(text)) return false;
      text.clear();
    }
  }
  // Always called at least once, so an empty state still writes its header line.
  return sink(text);
}

std::string MirrorState::Text() const {
  std::string all;
  Write([&all](const std::string& piece) {
    all += piece;
    return true;
  });
  return all;
}

bool MirrorState::Save(int dirFd, const std::string& name, std::string* error, bool* replaced) const {
  yla::ReplaceOptions options;
  options.mode = 0644;
  options.fixedSuffix = ".new";
  yla::FileReplacement file(dirFd, name, options);
  const bool ok = file.Error() == 0 &&
                  Write([&file](const std::string& piece) { return file.Write(piece.data(), piece.size()); }) &&
                  file.Commit();
  if (replaced) *replaced = file.Replaced();
  if (!ok) *error = std::string("Cannot save the mirror's state: ") + std::strerror(file.Error() ? file.Error() : EIO);
  // The changed flag is mutable so that this const save can clear it, and it is cleared only when
  // the commit succeeded.
  if (ok) m_changed = false;
  return ok;
}

const Sha256* MirrorState::Known(const std::string& path, const FileIdentity& identity) const {
  const auto found = m_files.find(path);
  // The digest is given only when all five identity fields match; any change to the file means it
  // has to be hashed again.
  return found != m_files.end() && found->second.identity == identity ? &found->second.sha256 : nullptr;
}

bool MirrorState::Placed(const std::string& path) const {
  const auto found = m_files.find(path);
  return found != m_files.end() && found->second.placed;
}

std::vector<const std::string*> MirrorState::PlacedPaths() const {
  std::vector<const std::string*> paths;
  for (const auto& f : m_files)
    if (f.second.placed) paths.push_back(&f.first);
  return paths;
}

void MirrorState::Remember(const std::string& path, const FileIdentity& identity, const Sha256& digest) {
  // A new path gets a default record here, so its placed flag starts false; an existing record
  // keeps the flag it has.
  FileRecord& r = m_files[path];
  if (r.identity == identity && r.sha256 == digest) return;
  r.identity = identity;
  r.sha256 = digest;
  m_changed = true;
}

void MirrorState::RememberPlaced(const std::string& path, const FileIdentity& identity, const Sha256& digest) {
  FileRecord& r = m_files[path];
  // Unlike Remember, this also turns on the placed flag, which is what lets the path be removed
  // later.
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
  // Swapping takes over the passed set without copying it; Changed is set only when the contents
  // differ.
  m_indexes.swap(indexes);
  m_changed = true;
}

}  // namespace updater_module
