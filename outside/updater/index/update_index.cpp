/*
 * Reads a format-1 update index from XML into a compact UpdateIndex, and holds helpers shared with
 * writers and state lines. Each piece given to Feed is first scanned for a NUL byte and by
 * MarkupGuard, and only the accepted bytes reach expat. Expat's start handler checks the root's
 * format, path and serial, then turns each depth-2 "file" element into a path, size, digest and a
 * shared traits record. Finish flushes the parser, orders the paths and refuses duplicates and
 * file-versus-folder clashes, clearing the index on any verdict but kOk. Decide keeps only the
 * first verdict and stops the parser, and ParseIndex feeds text in 1 MiB pieces, checking a stop
 * flag between them.
 */
#include "index/update_index.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>
#include <unordered_map>

#include "index/relative_path.h"

namespace updater_module {

namespace {

const char* const kRootName = "index";
const char* const kEntryName = "file";
// ParseIndex feeds text in pieces of this size and checks its stop flag only between them, so a
// stop takes effect after at most one more piece.
constexpr size_t kPiece = 1 << 20;

// Accepts 1 to 20 ASCII digits and nothing else: no sign, no spaces, no empty text. Leading zeros
// pass. `*value` is written only on success.
bool ParseDecimal(std::string_view text, uint64_t limit, uint64_t* value) {
  const size_t length = text.size();
  // Twenty digits is the most a uint64_t can hold, so longer text fails before the loop.
  if (length == 0 || length > 20) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isdigit(c)) return false;
    // Refuses before `v * 10 + digit` could pass `limit`. With limit UINT64_MAX
    // (18446744073709551615), after 1844674407370955161 the digit 6 gives (limit - 6) / 10 =
    // 1844674407370955160, which v exceeds, so it is refused. The digit 5 gives
    // 1844674407370955161, which is not exceeded, so it is accepted.
    if (v > (limit - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// The attributes of one "file" element, as the parser hands them (name, value, ..., null).
struct EntryAttributes {
  const char* path = nullptr;
  const char* size = nullptr;
  const char* sha256 = nullptr;
  const char* comp = nullptr;
  const char* lang = nullptr;
  const char* kind = nullptr;
  const char* app = nullptr;
  const char* appver = nullptr;
  const char* ver = nullptr;
  const char* target = nullptr;

  // An attribute this code does not name is skipped, which lets newer indexes add attributes. A
  // name left absent keeps its null pointer.
  explicit EntryAttributes(const char** attributes) {
    struct Slot {
      const char* name;
      const char** value;
    } const slots[] = {{"path", &path}, {"size", &size},     {"sha256", &sha256}, {"comp", &comp},
                       {"lang", &lang}, {"kind", &kind},     {"app", &app},       {"appver", &appver},
                       {"ver", &ver},   {"target", &target}};
    // Expat's array alternates names and values and ends with a null name.
    for (const char** a = attributes; a[0]; a += 2)
      for (const Slot& s : slots)
        if (std::strcmp(a[0], s.name) == 0) *s.value = a[1];
  }
};

// The traits of one "file" element; an empty text when they are usable.
std::string ReadTraits(const EntryAttributes& a, const std::string& path, EntryTraits* t) {
  // Here comp must be present and hold at least one non-empty item. For example, comp=";" splits
  // to nothing and is refused, while ";X;" gives {"X"}.
  if (!a.comp || (t->components = SplitList(a.comp)).empty()) return "missing comp of '" + path + "'";
  if (a.lang) t->languages = SplitList(a.lang);
  if (a.kind) {
    if (std::strcmp(a.kind, "file") == 0)
      t->kind = EntryKind::kFile;
    else if (std::strcmp(a.kind, "diff") == 0)
      t->kind = EntryKind::kDiff;
    else if (std::strcmp(a.kind, "patch") == 0)
      t->kind = EntryKind::kPatch;
    else
      return "unknown kind of '" + path + "'";
  }
  if (a.app) t->app = a.app;
  if (a.appver) t->appVersion = a.appver;
  if (a.ver) t->version = a.ver;
  // The text must parse as at least one range; "9-1" and "x" are both refused.
  if (a.target && !ParseTargets(a.target, &t->targets)) return "bad target of '" + path + "'";
  return std::string();
}

// The attributes that make an entry's traits, as one text (absent and empty
// ones differ), so that entries saying the same share one record.
void TraitsKey(const EntryAttributes& a, std::string* key) {
  key->clear();
  for (const char* value : {a.comp, a.lang, a.kind, a.app, a.appver, a.ver, a.target}) {
    if (value) {
      key->push_back('+');
      key->append(value);
    }
    key->push_back('\0');
  }
}

// Sees every byte before the parser does, so that no markup the parser has to
// take whole (a tag, comment, instruction or reference) grows past the bound,
// and no element carries more than the bound of attributes. Document type
// declarations (and with them entity definitions) are refused outright.
class MarkupGuard {
 public:
  // An empty text while the bytes are acceptable; otherwise why not, with
  // `at` the offset of the byte that is refused.
  std::string Check(const char* data, size_t size, size_t* at) {
    // The state is kept across calls, so markup cut between two pieces is still measured whole
    // from its '<' or '&'.
    for (size_t i = 0; i < size; ++i) {
      *at = i;
      const char c = data[i];
      if (m_state == kText) {
        if (c == '<') Enter(kOpen);
        else if (c == '&') Enter(kReference);
        continue;
      }
      // m_length counts the current markup from its opening byte, which Enter counts as 1. Text
      // between markup is never counted.
      if (++m_length > kMaxIndexMarkupBytes)
        return "index holds markup longer than " + std::to_string(kMaxIndexMarkupBytes) + " bytes";
      switch (m_state) {
        case kOpen:
          if (c == '!') m_state = kBang;
          else if (c == '?') m_state = kInstruction;
          else if (c == '/') m_state = kEndTag;
          else if (c == '>') m_state = kText;  // "<>": the parser refuses it
          else m_state = kStartTag;
          break;
        case kBang:
          // After "<!" only a comment or CDATA may follow. "<!DOCTYPE", and any other declaration,
          // is refused here.
          if (c == '-') m_state = kCommentOpen;
          else if (c == '[') m_state = kCdataOpen;
          else return "index holds a document type declaration";
          break;
        case kCommentOpen:
          if (c != '-') return "index holds a document type declaration";
          m_state = kComment;
          break;
        case kComment:
          // A comment ends at "-->". m_run counts the '-' bytes just before the current byte.
          if (c == '>' && m_run >= 2) m_state = kText;
          else m_run = c == '-' ? m_run + 1 : 0;
          break;
        case kCdataOpen:
          // Matches "CDATA[" one byte at a time, with m_matched as the position reached.
          if (c != "CDATA["[m_matched]) return "index holds a document type declaration";
          if (++m_matched == 6) m_state = kCdata;
          break;
        case kCdata:
          // A CDATA section ends at "]]>". m_run counts the ']' bytes just before the current
          // byte.
          if (c == '>' && m_run >= 2) m_state = kText;
          else m_run = c == ']' ? m_run + 1 : 0;
          break;
        case kInstruction:
          // An instruction ends at "?>". m_run is 1 only when the byte before was '?'.
          if (c == '>' && m_run) m_state = kText;
          else m_run = c == '?';
          break;
        case kEndTag:
          if (c == '>') m_state = kText;
          break;
        case kReference:
          if (c == ';' || c == '<') m_state = kText;  // a '<' ends a broken one; the parser refuses it
          break;
        case kStartTag:
          // A quoted value is skipped whole, so an '=' or '>' inside it neither counts as an
          // attribute nor ends the tag.
          if (m_quote) {
            if (c == m_quote) m_quote = 0;
          } else if (c == '"' || c == '\'') {
            m_quote = c;
          } else if (c == '=') {
            // Each '=' outside quotes is taken as one attribute. The tests expect an entry with 65
            // of them to be refused with "more than 64 attributes".
            if (++m_attributes > kMaxIndexAttributes)
              return "index holds an element with more than " + std::to_string(kMaxIndexAttributes) + " attributes";
          } else if (c == '>') {
            m_state = kText;
          }
          break;
        case kText:
          break;
      }
    }
    return std::string();
  }

 private:
  enum State { kText, kOpen, kBang, kCommentOpen, kComment, kCdataOpen, kCdata, kInstruction, kEndTag, kReference,
               kStartTag };

  // Resets every per-markup counter, so a bound applies to each tag, comment or reference on its
  // own.
  void Enter(State state) {
    m_state = state;
    m_length = 1;
    m_attributes = 0;
    m_run = 0;
    m_matched = 0;
    m_quote = 0;
  }

  State m_state = kText;
  uint32_t m_length = 0;
  uint32_t m_attributes = 0;
  uint32_t m_run = 0;
  uint32_t m_matched = 0;
  char m_quote = 0;
};

}  // namespace

// Owns the expat parser and everything one reading builds. The parser's user data points at this
// object, so it lives behind IndexReader's pointer and never moves.
struct IndexReader::State {
  // A failure to create the parser surfaces as std::bad_alloc. The target index is cleared first,
  // so a reused index starts empty.
  explicit State(UpdateIndex* target) : index(target), parser(XML_ParserCreate(nullptr)) {
    if (!parser) throw std::bad_alloc();
    index->Clear();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &State::Start, &State::End);
  }
  ~State() { XML_ParserFree(parser); }

  bool Decided() const { return decided; }

  // Ends the reading with this verdict; the parser is told to stop.
  void Decide(IndexStatus status, std::string error) {
    // The first verdict stands. Later ones are dropped, such as a root error after an entry error
    // or the error XML_Parse returns after a stop.
    if (decided) return;
    decided = true;
    result.status = status;
    result.error = std::move(error);
    // With resumable false, the XML_Parse call in progress returns an error once this handler
    // returns, and no further handlers run.
    XML_StopParser(parser, XML_FALSE);
  }

  std::string NotWellFormed() const {
    return "index is not well-formed XML (line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ")";
  }

  // A bad_alloc from building entries is turned into a verdict here, so it does not unwind through
  // expat's C frames.
  static void XMLCALL Start(void* data, const char* name, const char** attributes) {
    State* s = static_cast<State*>(data);
    if (s->decided) return;
    try {
      s->StartElement(name, attributes);
    } catch (const std::bad_alloc&) {
      s->Decide(IndexStatus::kInvalid, "index is too large to be held");
    }
  }

  // Depth is decremented even after a verdict, which keeps it matched with Start.
  static void XMLCALL End(void* data, const char*) { --static_cast<State*>(data)->depth; }

  // The root is depth 1 and entries are depth 2. Deeper elements are only counted toward the depth
  // bound.
  void StartElement(const char* name, const char** attributes) {
    if (++depth > kMaxIndexDepth) return Decide(IndexStatus::kInvalid, NotWellFormed() + ": nested too deep");
    if (depth == 1) return Root(name, attributes);
    if (depth != 2) return;
    // Every depth-2 element counts toward the bound, not only "file" elements, so unknown elements
    // cannot be used to exceed it.
    if (++children > kMaxIndexEntries)
      return Decide(IndexStatus::kInvalid, "index has more than " + std::to_string(kMaxIndexEntries) + " entries");
    // Element names that do not start with a letter were never readable
    // entries of an index; they are refused rather than walked past.
    if (!std::isalpha(static_cast<unsigned char>(name[0])))
      return Decide(IndexStatus::kInvalid, std::string("index holds an element that cannot be read: '") + name + "'");
    // Other elements whose names start with a letter, such as "comment", are skipped without a
    // word.
    if (std::strcmp(name, kEntryName) != 0) return;
    const EntryAttributes a(attributes);
    if (!a.path) return Decide(IndexStatus::kInvalid, "an entry without path");
    const std::string_view path(a.path);
    std::string why;
    if (!CheckRelativePath(path, &why)) return Decide(IndexStatus::kInvalid, why + ": '" + a.path + "'");
    uint64_t size = 0;
    // The size must be plain decimal no larger than kMaxIndexedFileSize. A sign or an empty value
    // is refused.
    if (!a.size || !ParseDecimal(a.size, kMaxIndexedFileSize, &size))
      return Decide(IndexStatus::kInvalid, "missing or bad size of '" + std::string(path) + "'");
    Sha256 digest;
    if (!a.sha256 || !Sha256FromHex(a.sha256, &digest))
      return Decide(IndexStatus::kInvalid, "missing or bad sha256 of '" + std::string(path) + "'");
    // Most entries say what the one before said: no look-up then.
    TraitsKey(a, &key);
    // Entries share the previous entry's record only when their key texts are equal. Otherwise the
    // map is tried, so repeated trait sets share one record even when their entries are not
    // adjacent. For example, comp AVS, IDS, AVS gives two records, and the third entry reuses the
    // first record.
    if (key != lastKey || index->TraitsCount() == 0) {
      auto found = traitsOf.find(key);
      if (found == traitsOf.end()) {
        EntryTraits traits;
        // Traits are checked only the first time a key is seen, so a bad trait is reported at its
        // first entry.
        const std::string error = ReadTraits(a, a.path, &traits);
        if (!error.empty()) return Decide(IndexStatus::kInvalid, error);
        found = traitsOf.emplace(key, index->AddTraits(std::move(traits))).first;
      }
      lastTraits = found->second;
      // A swap avoids copying the key. TraitsKey clears `key` before its next use.
      lastKey.swap(key);
    }
    index->Add(path, size, digest, lastTraits);
  }

  // The format is parsed and recorded before the new-format check, so a caller told kNewFormat
  // still learns the number.
  void Root(const char* name, const char** attributes) {
    if (std::strcmp(name, kRootName) != 0) return Decide(IndexStatus::kInvalid, "root element is not \"index\"");
    const char *formatText = nullptr, *pathText = nullptr, *serialText = nullptr;
    for (const char** a = attributes; a[0]; a += 2) {
      if (std::strcmp(a[0], "format") == 0) formatText = a[1];
      else if (std::strcmp(a[0], "path") == 0) pathText = a[1];
      else if (std::strcmp(a[0], "serial") == 0) serialText = a[1];
    }
    uint64_t format = 0;
    if (!formatText || !ParseDecimal(formatText, UINT32_MAX, &format) || format == 0)
      return Decide(IndexStatus::kInvalid, "missing or bad index format");
    index->format = result.format = static_cast<uint32_t>(format);
    // A newer format is decided on the root alone. Its entries, and even its path, are never
    // checked.
    if (format > kIndexFormat)
      return Decide(IndexStatus::kNewFormat,
                    "index format " + std::string(formatText) + " is newer than this updater reads");
    std::string why;
    // The index's own path follows the same rule as entry paths, so an empty or "../" path is
    // refused.
    if (pathText && !CheckRelativePath(pathText, &why))
      return Decide(IndexStatus::kInvalid, "bad path of the index: " + why);
    if (pathText) index->path = pathText;
    // A serial of 0 is refused, so 0 stays free to mean that the index gave no serial.
    if (serialText && (!ParseDecimal(serialText, UINT64_MAX, &index->serial) || index->serial == 0))
      return Decide(IndexStatus::kInvalid, "bad serial of the index");
  }

  // Returns false once any verdict exists, telling the caller to stop feeding.
  bool Feed(const char* data, size_t size) {
    if (decided) return false;
    received += size;
    // The running total is checked before any of this piece is parsed, so a piece that crosses the
    // bound is refused whole.
    if (received > kMaxIndexBytes) {
      Decide(IndexStatus::kInvalid, "index larger than 64 MiB");
      return false;
    }
    // The parser is given the bytes before a refused one, so that what it
    // decides from them comes first, however the bytes are cut into pieces.
    size_t allowed = size;
    std::string refused;
    if (const void* nul = std::memchr(data, '\0', size)) {
      allowed = static_cast<size_t>(static_cast<const char*>(nul) - data);
      refused = "index holds a NUL byte";
    }
    size_t at = 0;
    // Only the bytes before a NUL are scanned. If the guard refuses a byte, `allowed` shrinks to
    // that byte's offset.
    std::string guarded = guard.Check(data, allowed, &at);
    if (!guarded.empty()) {
      allowed = at;
      refused = std::move(guarded);
    }
    // The bound on `received` keeps `allowed` far below INT_MAX, so the cast holds. A parser error
    // after a verdict is the stop itself and is not recorded.
    if (allowed && XML_Parse(parser, data, static_cast<int>(allowed), XML_FALSE) == XML_STATUS_ERROR && !decided)
      Decide(IndexStatus::kInvalid, NotWellFormed());
    if (!refused.empty()) Decide(IndexStatus::kInvalid, std::move(refused));
    return !decided;
  }

  // Call this once, after the last Feed. It returns the verdict, and the index holds entries only
  // when the verdict is kOk.
  IndexParseResult Finish() {
    if (!decided && received == 0) Decide(IndexStatus::kInvalid, "index is empty");
    // The final call with isFinal set catches a document that ends with elements still open.
    if (!decided && XML_Parse(parser, "", 0, XML_TRUE) == XML_STATUS_ERROR) Decide(IndexStatus::kInvalid, NotWellFormed());
    if (!decided) {
      std::string first, second;
      // Equal paths mean a duplicate. Otherwise the first path is also the folder of the second.
      if (!index->SortPaths(&first, &second))
        Decide(IndexStatus::kInvalid, first == second ? "duplicate path '" + first + "'"
                                                      : "path '" + first + "' is also the folder of '" + second + "'");
      decided = true;
    }
    const uint32_t format = index->format;
    // Everything but the format is cleared, so a refused index holds no entries while its format
    // stays readable.
    if (result.status != IndexStatus::kOk) index->Clear();
    index->format = format;
    index->Shrink();
    return result;
  }

  UpdateIndex* index;
  XML_Parser parser;
  MarkupGuard guard;
  IndexParseResult result;
  bool decided = false;
  uint64_t received = 0;
  uint32_t depth = 0;
  uint32_t children = 0;
  std::unordered_map<std::string, uint32_t> traitsOf;
  std::string key, lastKey;
  uint32_t lastTraits = 0;
};

// The State is allocated on its own, so its address stays fixed for expat's user data while the
// reader exists.
IndexReader::IndexReader(UpdateIndex* index) : m_state(new State(index)) {}
IndexReader::~IndexReader() = default;

bool IndexReader::Feed(const char* data, size_t size) { return m_state->Feed(data, size); }

IndexParseResult IndexReader::Finish() { return m_state->Finish(); }

// Feeds `text` piece by piece and returns Finish's verdict. A stop seen between pieces clears the
// index and returns kCancelled without calling Finish.
IndexParseResult ParseIndex(const std::string& text, UpdateIndex* index, const std::atomic<bool>* stop) {
  IndexReader reader(index);
  // A text too large is refused before any of it is read.
  if (text.size() > kMaxIndexBytes) {
    // One Feed of the whole text is refused by the size check before any byte is parsed.
    reader.Feed(text.data(), text.size());
    return reader.Finish();
  }
  for (size_t at = 0; at < text.size(); at += kPiece) {
    if (stop && stop->load()) {
      index->Clear();
      IndexParseResult r;
      r.status = IndexStatus::kCancelled;
      r.error = "stopped";
      return r;
    }
    // A false return means a verdict was already made, and Finish reports it.
    if (!reader.Feed(text.data() + at, std::min(kPiece, text.size() - at))) break;
  }
  return reader.Finish();
}

// Compares bytes, but ranks '/' below every other byte, so a folder's contents sort straight after
// its name. For example, "zz", "zz-a" and "zz/b" order as zz, zz/b, zz-a, because '-' would
// otherwise come before '/'. NUL never reaches a path, so this ranking cannot tie with a real
// byte. On a shared prefix, the shorter path comes first.
bool PathOrder(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const unsigned char x = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]);
    const unsigned char y = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]);
    return x < y;
  }
  return a.size() < b.size();
}

// Used only on neighbours in PathOrder, where it finds duplicates and a file that is also the
// folder of the next entry.
bool PathsClash(std::string_view a, std::string_view b) {
  // With '/' lowest, a path's folder contents come right after it.
  return a == b || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/');
}

// Returns the new record's number, which entries store as their `traits`.
uint32_t UpdateIndex::AddTraits(EntryTraits traits) {
  m_traits.push_back(std::move(traits));
  return static_cast<uint32_t>(m_traits.size() - 1);
}

// The path's bytes are appended to one shared string and the entry keeps their start offset, so no
// string is allocated per entry.
void UpdateIndex::Add(std::string_view path, uint64_t size, const Sha256& sha256, uint32_t traits) {
  ListedFile f;
  f.size = size;
  f.sha256 = sha256;
  f.pathAt = static_cast<uint32_t>(m_paths.size());
  f.traits = traits;
  m_paths.append(path);
  m_files.push_back(f);
}

// Swapping with empty containers releases their memory, which clear() would keep.
void UpdateIndex::Clear() {
  format = 0;
  std::string().swap(path);
  serial = 0;
  std::vector<ListedFile>().swap(m_files);
  std::string().swap(m_paths);
  std::vector<EntryTraits>().swap(m_traits);
  std::vector<uint32_t>().swap(m_order);
}

void UpdateIndex::Shrink() {
  m_files.shrink_to_fit();
  m_paths.shrink_to_fit();
  m_traits.shrink_to_fit();
}

// On a clash, returns false with the clashing pair in `first` and `second`. m_order stays empty
// when the stored order is already sorted, and is otherwise a permutation of the entries sorted by
// PathOrder.
bool UpdateIndex::SortPaths(std::string* first, std::string* second) {
  m_order.clear();
  bool sorted = true;
  for (size_t i = 1; i < m_files.size() && sorted; ++i) sorted = PathOrder(Path(i - 1), Path(i));
  // Indexes are mostly written in this order already: a walk checks it.
  if (!sorted) {
    m_order.resize(m_files.size());
    for (size_t i = 0; i < m_order.size(); ++i) m_order[i] = static_cast<uint32_t>(i);
    std::sort(m_order.begin(), m_order.end(), [this](uint32_t a, uint32_t b) { return PathOrder(Path(a), Path(b)); });
  }
  // Duplicates and file-versus-folder clashes always end up adjacent in this order, so checking
  // neighbours finds them all.
  for (size_t k = 1; k < m_files.size(); ++k) {
    const std::string_view a = Path(Sorted(k - 1)), b = Path(Sorted(k));
    if (PathsClash(a, b)) {
      first->assign(a);
      second->assign(b);
      return false;
    }
  }
  return true;
}

// Assigns the shared traits through the EntryTraits base first, then the entry's own path, size
// and digest.
IndexEntry UpdateIndex::Entry(size_t i) const {
  IndexEntry e;
  static_cast<EntryTraits&>(e) = Traits(i);
  e.path.assign(Path(i));
  e.size = m_files[i].size;
  e.sha256 = m_files[i].sha256;
  return e;
}

std::vector<IndexEntry> UpdateIndex::Entries() const {
  std::vector<IndexEntry> entries;
  entries.reserve(m_files.size());
  for (size_t i = 0; i < m_files.size(); ++i) entries.push_back(Entry(i));
  return entries;
}

// Estimates the heap in use from capacities. Each target range counts as 8 bytes, the size of two
// uint32 values.
size_t UpdateIndex::HeapBytes() const {
  size_t bytes = m_files.capacity() * sizeof(ListedFile) + m_paths.capacity() + m_order.capacity() * sizeof(uint32_t) +
                 m_traits.capacity() * sizeof(EntryTraits);
  for (const EntryTraits& t : m_traits) {
    for (const auto* list : {&t.components, &t.languages})
      for (const std::string& s : *list) bytes += sizeof(std::string) + s.capacity();
    bytes += t.app.capacity() + t.appVersion.capacity() + t.version.capacity() + t.targets.capacity() * 8;
  }
  return bytes;
}

// Splits at ';' and drops empty items. For example, ";X;" gives {"X"}, while ";" and "" give an
// empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Each item is either "n" or "a-b" with a <= b, and both ends must fit in uint32. Ranges are
// appended, and the result is false on a bad item or when no range results.
bool ParseTargets(const std::string& text, std::vector<std::pair<uint32_t, uint32_t>>* ranges) {
  for (const std::string& item : SplitList(text)) {
    const size_t dash = item.find('-');
    uint64_t a = 0, b = 0;
    if (dash == std::string::npos) {
      if (!ParseDecimal(item, UINT32_MAX, &a)) return false;
      b = a;
    } else if (!ParseDecimal(std::string_view(item).substr(0, dash), UINT32_MAX, &a) ||
               !ParseDecimal(std::string_view(item).substr(dash + 1), UINT32_MAX, &b) || b < a) {
      return false;
    }
    ranges->emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  }
  return !ranges->empty();
}

// Writes 64 lowercase hex digits with no terminator and returns the position after the last one.
char* HexInto(const Sha256& digest, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (const uint8_t byte : digest) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 15];
  }
  return out;
}

// Builds YYYYMMDDhhmmss from the UTC calendar, adding two decimal digits per part. For example,
// 951868799 is 2000-02-29 23:59:59, which gives 20000229235959. A year outside 1 to 9999 gives 0,
// so a serial never has more than four year digits.
uint64_t SerialAt(int64_t when) {
  const time_t t = static_cast<time_t>(when);
  struct tm utc {};
  if (!::gmtime_r(&t, &utc) || utc.tm_year < 1 - 1900 || utc.tm_year > 9999 - 1900) return 0;
  uint64_t serial = static_cast<uint64_t>(utc.tm_year) + 1900;
  for (const int part : {utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec})
    serial = serial * 100 + static_cast<uint64_t>(part);
  return serial;
}

// Returns the 64-digit lowercase hex text of `digest`.
std::string HexOf(const Sha256& digest) {
  std::string hex(64, '0');
  HexInto(digest, hex.data());
  return hex;
}

// Takes either case of hex digit; the output from HexOf is always lowercase. The digest is written
// even when the result is false.
bool Sha256FromHex(std::string_view hex, Sha256* digest) {
  if (hex.size() != 64) return false;
  // Every state line and index entry holds one: a table, not branches.
  static const auto kNibbles = [] {
    // Every byte that is not a hex digit maps to 0xff.
    std::array<uint8_t, 256> t{};
    t.fill(0xff);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<uint8_t>(10 + c);
    return t;
  }();
  uint8_t bad = 0;
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t hi = kNibbles[static_cast<uint8_t>(hex[2 * i])], lo = kNibbles[static_cast<uint8_t>(hex[2 * i + 1])];
    // Any invalid digit sets the high bits of `bad`, so all 64 digits are read with no early exit.
    // For example, ':' (just past '9') or a byte above ASCII fails the final check.
    bad |= static_cast<uint8_t>(hi | lo);
    (*digest)[i] = static_cast<uint8_t>(hi << 4 | (lo & 0x0f));
  }
  return (bad & 0xf0) == 0;
}

}  // namespace updater_module
