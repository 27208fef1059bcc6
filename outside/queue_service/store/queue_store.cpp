/*
 * Keeps one queue in memory and in one file, and turns that file into bytes and back. The file is
 * little-endian: four magic bytes, the next id (8 bytes), the item count (4), then each item's id
 * (8), size (4) and bytes. Put and Acknowledge change the file: under the store's mutex they
 * rebuild the whole file, replace it atomically and undo the change in memory if the write fails.
 * Read, Reject and ReleaseHolder only change who holds an item and are never written, so every
 * reopened queue starts with no holders. OpenQueueStore keeps a process-wide map of weak pointers,
 * so everyone who opens one path shares one QueueStore.
 */
#include "store/queue_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/util/file_helpers.h"
#include "yla/util/file_replace.h"

namespace queue_service {

namespace {

constexpr uint8_t kMagic[4] = {'L', 'K', 'Q', '1'};
// A size field above this is refused before its length is compared with the bytes that remain.
constexpr uint32_t kMaxItemSize = 0x7fffffff;

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// pos never passes bytes.size(), because each read checks what remains first, so bytes.size() -
// pos cannot wrap around.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t pos = 0;
  bool U32(uint32_t* v) {
    if (bytes.size() - pos < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= uint32_t(bytes[pos + i]) << (8 * i);
    pos += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    if (bytes.size() - pos < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= uint64_t(bytes[pos + i]) << (8 * i);
    pos += 8;
    return true;
  }
};

yla::result_t ErrnoResult() { return yla::ResultFromErrno(errno); }

// Gives sOk with the bytes appended to out, sFalse for a link or anything other than a regular
// file, and otherwise the errno result.
yla::result_t ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  // A link at the queue's name is never read through; it reads as damaged, and
  // the next write replaces it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // ELOOP is what O_NOFOLLOW reports when the last path component is a symbolic link.
  if (fd < 0) return errno == ELOOP ? yla::sFalse : ErrnoResult();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return yla::sFalse;
  }
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      yla::result_t r = ErrnoResult();
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  ::close(fd);
  return yla::sOk;
}

}  // namespace

std::vector<uint8_t> EncodeQueueFile(uint64_t nextId,
                                     const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& items) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutU64(out, nextId);
  // The count is written before the items so that decoding knows how many records to expect.
  PutU32(out, static_cast<uint32_t>(items.size()));
  for (const auto& item : items) {
    PutU64(out, item.first);
    PutU32(out, static_cast<uint32_t>(item.second.size()));
    out.insert(out.end(), item.second.begin(), item.second.end());
  }
  return out;
}

bool DecodeQueueFile(const std::vector<uint8_t>& bytes, uint64_t* nextId,
                     std::vector<std::pair<uint64_t, std::vector<uint8_t>>>* items) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) return false;
  // Reading starts right after the four magic bytes.
  Reader in{bytes, 4};
  uint32_t count = 0;
  if (!in.U64(nextId) || !in.U32(&count)) return false;
  items->clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t id = 0;
    uint32_t size = 0;
    // The remaining-bytes check guarantees that the slice copied below lies inside the buffer.
    if (!in.U64(&id) || !in.U32(&size) || size > kMaxItemSize || bytes.size() - in.pos < size) return false;
    // Every stored id must be below nextId, so a reopened store can never hand out an id that is
    // already in use.
    if (id >= *nextId) return false;
    items->emplace_back(id, std::vector<uint8_t>(bytes.begin() + in.pos, bytes.begin() + in.pos + size));
    in.pos += size;
  }
  // Trailing bytes are refused, so only exactly what EncodeQueueFile produces is accepted. One
  // 3-byte item gives 4 + 8 + 4 + 8 + 4 + 3 = 31 bytes.
  return in.pos == bytes.size();
}

yla::result_t MakeFolders(const std::string& folder) {
  if (folder.empty()) return yla::eInvalidArgument;
  yla::wstring_t wide;
  // A folder that is not valid UTF-8 is refused rather than passed on.
  if (yla::Failed(yla::Utf8ToUtf16(folder.data(), folder.data() + folder.size(), wide, 0))) return yla::eInvalidArgument;
  // The queues hold what other users must not read.
  const yla::result_t r = yla::MakeDirectories(wide, 0700);
  // Any success code is reduced to sOk, so callers can compare against it directly.
  return yla::Succeeded(r) ? yla::sOk : r;
}

yla::result_t ReplaceFileAtomically(const std::string& folder, const std::string& path,
                                    const std::vector<uint8_t>& bytes) {
  yla::result_t r = MakeFolders(folder);
  if (yla::Failed(r)) return r;
  yla::ReplaceOptions options;
  // The temporary file is the queue's path plus ".tmp"; the tests block writes by placing a folder
  // at that name.
  options.fixedSuffix = ".tmp";
  const int error = yla::ReplaceFileAtomically(path, bytes.data(), bytes.size(), options);
  return error ? yla::ResultFromErrno(error) : yla::sOk;
}

bool IsSafeName(const char* name, uint32_t size) {
  // A leading '.' rules out ".", ".." and hidden names; the character check below rules out '/',
  // '\\', spaces and NUL.
  if (!name || size == 0 || size > 128 || name[0] == '.') return false;
  for (uint32_t i = 0; i < size; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

QueueStore::QueueStore(std::string folder, std::string path) : m_folder(std::move(folder)), m_path(std::move(path)) {}

yla::result_t QueueStore::Open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint8_t> bytes;
  yla::result_t r = ReadWholeFile(m_path, &bytes);
  // A missing file is written at once as an empty queue, so every open queue has its file.
  if (r == yla::eFileNotFound) return Persist();
  // sFalse (a link or a non-regular file) returns with the store empty; the next Persist replaces
  // what is there.
  if (yla::Failed(r) || r == yla::sFalse) return r;
  uint64_t nextId = 1;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> items;
  // An undecodable file also leaves the store empty with m_nextId at 1.
  if (!DecodeQueueFile(bytes, &nextId, &items)) return yla::sFalse;
  m_nextId = nextId;
  for (auto& item : items) {
    m_bytes += item.second.size();
    // No item is held after opening, since holders are never stored in the file.
    m_items.push_back(Item{item.first, std::move(item.second), nullptr});
  }
  return yla::sOk;
}

yla::result_t QueueStore::Persist() {
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> items;
  items.reserve(m_items.size());
  // Every item's bytes are copied, so each write costs time in proportion to the whole queue.
  for (const Item& item : m_items) items.emplace_back(item.id, item.bytes);
  return ReplaceFileAtomically(m_folder, m_path, EncodeQueueFile(m_nextId, items));
}

std::deque<QueueStore::Item>::iterator QueueStore::Find(uint64_t id) {
  for (auto it = m_items.begin(); it != m_items.end(); ++it)
    if (it->id == id) return it;
  return m_items.end();
}

yla::result_t QueueStore::Put(const uint8_t* data, uint32_t size, uint32_t byteLimit) {
  if (!data && size) return yla::eInvalidArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The limit covers everything already queued: with 3 bytes queued and a limit of 4, a 2-byte
  // item gives 5 > 4 and is refused.
  if (m_bytes + size > byteLimit) return yla::eOutOfSpace;
  m_items.push_back(Item{m_nextId, std::vector<uint8_t>(data, data + size), nullptr});
  // The id is not given back if the write below fails, so ids stay unique even after a failure.
  ++m_nextId;
  m_bytes += size;
  yla::result_t r = Persist();
  // Undoes the push so that memory matches the file, which still lacks the item.
  if (yla::Failed(r)) {
    m_items.pop_back();
    m_bytes -= size;
  }
  return r;
}

yla::result_t QueueStore::Read(const void* holder, std::vector<uint8_t>* bytes, uint64_t* id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Using operator[] creates an empty history the first time a holder reads.
  std::set<uint64_t>& seen = m_seen[holder];
  for (Item& item : m_items) {
    // Skips items someone holds and items this holder had before, including ones it rejected.
    if (item.holder || seen.count(item.id)) continue;
    seen.insert(item.id);
    item.holder = holder;
    *bytes = item.bytes;
    *id = item.id;
    return yla::sOk;
  }
  return yla::sFalse;
}

yla::result_t QueueStore::Acknowledge(const void* holder, uint64_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = Find(id);
  if (it == m_items.end() || it->holder != holder) return yla::eNotFound;
  m_seen[holder].erase(id);
  Item removed = std::move(*it);
  // The position is kept so that a failed write can put the item back in its original place,
  // keeping the order oldest first.
  const size_t index = static_cast<size_t>(it - m_items.begin());
  m_items.erase(it);
  m_bytes -= removed.bytes.size();
  yla::result_t r = Persist();
  if (yla::Failed(r)) {
    // The file still has it, so memory keeps it too.
    m_bytes += removed.bytes.size();
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), std::move(removed));
  }
  return r;
}

yla::result_t QueueStore::Reject(const void* holder, uint64_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = Find(id);
  if (it == m_items.end() || it->holder != holder) return yla::eNotFound;
  // Only the hold is cleared; the item stays in this holder's seen set, so other holders get it
  // next.
  it->holder = nullptr;
  return yla::sOk;
}

void QueueStore::ReleaseHolder(const void* holder) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Item& item : m_items)
    if (item.holder == holder) item.holder = nullptr;
  // Forgetting the history lets this holder be given its rejected items again.
  m_seen.erase(holder);
}

yla::result_t QueueStore::Remove() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_items.clear();
  m_seen.clear();
  m_bytes = 0;
  // Memory is cleared even when unlink fails; a file that is already gone counts as removed.
  if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) return ErrnoResult();
  return yla::sOk;
}

uint32_t QueueStore::Count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<uint32_t>(m_items.size());
}

uint64_t QueueStore::Bytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

std::shared_ptr<QueueStore> OpenQueueStore(const std::string& folder, const std::string& path,
                                           yla::result_t* result) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<QueueStore>> open;
  std::lock_guard<std::mutex> lock(mutex);
  // Drops entries whose stores have been destroyed, so the map does not grow with every queue ever
  // opened.
  for (auto it = open.begin(); it != open.end();) it = it->second.expired() ? open.erase(it) : std::next(it);
  auto found = open.find(path);
  if (found != open.end()) {
    // lock() fails if the last owner has just released the store; a new store is then opened
    // below.
    if (auto live = found->second.lock()) {
      *result = yla::sOk;
      return live;
    }
  }
  auto store = std::make_shared<QueueStore>(folder, path);
  *result = store->Open();
  if (yla::Failed(*result)) return nullptr;
  open[path] = store;
  return store;
}

}  // namespace queue_service
