#pragma once
// The update index of format 1:
//
//   <index format="1" path="index/u0607g.xml" serial="20250301120000">
//     <file path="bases/av/av-001.dat" size="4096" sha256="...64 hex..."
//           comp="AVS;CORE" lang="de" kind="diff"/>
//   </index>
//
// The root may say what the index was written for: its own path below the
// source root and a serial that grows with each index written for that path
// (decimal, above 0). They stand inside what a signature covers, so a signed
// index cannot be served under another path or in place of a newer one.
// Required per file: path (relative to the source root), size (at most 4 GiB),
// sha256 and comp (a ';' list). Optional: lang (';' list, empty: neutral),
// kind ("file", "diff" or "patch"; "file" when absent), app and appver (the
// application and its version mask), ver (the file's version) and target
// (';' list of numbers and ranges "a-b"). Unknown attributes and elements are
// ignored. An index above 64 MiB or 10^6 entries, a bad or duplicate path, a
// path that is also another path's folder, or a malformed value makes it
// invalid; a format above 1 is not read.
//
// The index is read as a stream (libexpat), piece by piece as its bytes
// arrive, in time linear in its size and into compact entries (UpdateIndex): before the parser sees a
// byte, a guard refuses document type declarations, elements of more than
// kMaxIndexAttributes attributes and markup longer than kMaxIndexMarkupBytes
// (so the parser never rescans a long token as it grows).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace updater_module {

constexpr uint64_t kMaxIndexBytes = 64ull << 20;
constexpr uint32_t kMaxIndexEntries = 1000000;
constexpr uint64_t kMaxIndexedFileSize = 4ull << 30;
constexpr uint32_t kIndexFormat = 1;
constexpr uint32_t kMaxIndexAttributes = 64;
constexpr uint32_t kMaxIndexMarkupBytes = 64 * 1024;
constexpr uint32_t kMaxIndexDepth = 4096;

typedef std::array<uint8_t, 32> Sha256;

enum class EntryKind { kFile, kDiff, kPatch };

// What an entry says besides its path, size and digest. The entries of an
// index mostly say the same, so an index read holds each distinct one once.
struct EntryTraits {
  std::vector<std::string> components;
  std::vector<std::string> languages;  // empty: neutral
  EntryKind kind = EntryKind::kFile;
  std::string app;
  std::string appVersion;
  std::string version;
  std::vector<std::pair<uint32_t, uint32_t>> targets;  // inclusive ranges; empty: every target
};

// One entry whole, as the index writer takes it and tests compare it.
struct IndexEntry : EntryTraits {
  std::string path;
  uint64_t size = 0;
  Sha256 sha256{};
};

// One entry as a read index holds it: its path is in the index's text of
// paths (up to the next entry's), its traits one of the index's distinct ones.
struct ListedFile {
  uint64_t size = 0;
  Sha256 sha256{};
  uint32_t pathAt = 0;
  uint32_t traits = 0;
};

// A read index: some fifty bytes and the path's for each entry.
class UpdateIndex {
 public:
  uint32_t format = 0;
  std::string path;     // empty: the index does not say
  uint64_t serial = 0;  // 0: the index does not say

  size_t Count() const { return m_files.size(); }
  bool Empty() const { return m_files.empty(); }
  const ListedFile& File(size_t i) const { return m_files[i]; }
  std::string_view Path(size_t i) const {
    const size_t end = i + 1 < m_files.size() ? m_files[i + 1].pathAt : m_paths.size();
    return std::string_view(m_paths).substr(m_files[i].pathAt, end - m_files[i].pathAt);
  }
  const EntryTraits& Traits(size_t i) const { return m_traits[m_files[i].traits]; }
  size_t TraitsCount() const { return m_traits.size(); }
  const EntryTraits& TraitsAt(uint32_t t) const { return m_traits[t]; }
  // The entry that comes `k`th in PathOrder.
  size_t Sorted(size_t k) const { return m_order.empty() ? k : m_order[k]; }
  IndexEntry Entry(size_t i) const;
  std::vector<IndexEntry> Entries() const;
  // What the index holds on the heap, in bytes.
  size_t HeapBytes() const;

  void Clear();
  // Entries made elsewhere (a listing the mirror's state kept); their order
  // is found by SortPaths.
  uint32_t AddTraits(EntryTraits traits);
  void Add(std::string_view path, uint64_t size, const Sha256& sha256, uint32_t traits);
  // Finds the PathOrder of the entries; false, with the first pair, when two
  // cannot stand in one mirror together (see FindPathClash).
  bool SortPaths(std::string* first, std::string* second);
  void Shrink();

 private:
  std::vector<ListedFile> m_files;
  std::string m_paths;
  std::vector<EntryTraits> m_traits;
  std::vector<uint32_t> m_order;  // empty: the entries are in PathOrder already
};

enum class IndexStatus { kOk, kInvalid, kNewFormat, kCancelled };

struct IndexParseResult {
  IndexStatus status = IndexStatus::kOk;
  std::string error;  // for the journal
  uint32_t format = 0;
};

// Reads one index from its bytes, given in pieces of any size.
class IndexReader {
 public:
  explicit IndexReader(UpdateIndex* index);
  ~IndexReader();
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;

  // False once the index is decided (refused, or of a newer format): the
  // rest of its bytes need not be given.
  bool Feed(const char* data, size_t size);
  // The verdict; a refused index lends nothing of itself (its entries are cleared).
  IndexParseResult Finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// The whole text, in pieces; a set `stop` ends the reading between two pieces
// with kCancelled.
IndexParseResult ParseIndex(const std::string& text, UpdateIndex* index, const std::atomic<bool>* stop = nullptr);

// Whether two paths, neighbours in PathOrder, cannot stand in one mirror
// together: the same path twice, or a path that is also a folder of the
// other ("zz" and "zz/b").
bool PathsClash(std::string_view a, std::string_view b);
// Byte order with '/' below every other byte, so that a path's folder
// contents follow it directly.
bool PathOrder(std::string_view a, std::string_view b);

// The serial of an index written at `when` (seconds since the epoch): the
// time in UTC as the decimal YYYYMMDDhhmmss, so serials written by clocks
// compare as their times do. 0 for a time before the year 1 or past 9999.
uint64_t SerialAt(int64_t when);
// How far a signed index's serial may lie ahead of the clock of a mirror that
// takes it (clocks differ, and serials written fast run ahead of theirs):
// one further ahead was written by a wrong clock.
constexpr int64_t kSerialLeadSeconds = 24 * 3600;

// The items of a ';' list, empty items dropped (components, languages).
std::vector<std::string> SplitList(const std::string& text);
// A target list: a ';' list of numbers and ranges "a-b" (a <= b), at least
// one, appended to `ranges`; false when the text is not one.
bool ParseTargets(const std::string& text, std::vector<std::pair<uint32_t, uint32_t>>* ranges);

// Lower-case hex of a digest, and back (false unless 64 hex digits).
std::string HexOf(const Sha256& digest);
// The 64 digits written at `out`; the end of them.
char* HexInto(const Sha256& digest, char* out);
bool Sha256FromHex(std::string_view hex, Sha256* digest);

}  // namespace updater_module
