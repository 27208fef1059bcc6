/*
 * Keeps, per (escaped source, index path), the highest serial known, and turns that map into and
 * out of a tab-separated text behind a fixed header. LoadText and Load fill the map and set
 * m_changed when the text was damaged, so that the next Save replaces it. Save writes Text()
 * through a file replacement and clears m_changed. Of and Set escape the source with
 * SourceAsWritten first, so they hit the same keys that LoadText stored from the file.
 */
#include "mirror/index_serials.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "index/regular_file.h"
#include "index/relative_path.h"

namespace updater_module {

namespace {

const char kSerialsHeader[] = "larkspan index serials 1";
// A few records per source: far below this.
constexpr size_t kMaxSerialsBytes = 1 << 20;

bool ControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Escapes control bytes and '%' as two uppercase hex digits: "a%b" gives "a%25b" and a tab gives
// "%09". Any other byte, including non-ASCII, is kept as is.
std::string SourceAsWritten(const std::string& source) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : source) {
    if (ControlByte(c) || c == '%') {
      out += '%';
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Rejects empty text, a sign or any trailing byte, a value that overflows, and 0, which Of uses to
// mean none known.
bool ParseSerial(std::string_view text, uint64_t* value) {
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, *value);
  return !text.empty() && r.ec == std::errc() && r.ptr == end && *value != 0;
}

}  // namespace

bool IndexSerials::LoadText(const std::string& text) {
  m_serials.clear();
  m_changed = false;
  std::string_view rest(text);
  const std::string header = std::string(kSerialsHeader) + "\n";
  // The header must match byte for byte, newline included.
  bool ok = rest.substr(0, header.size()) == header;
  if (ok) rest.remove_prefix(header.size());
  while (ok && !rest.empty()) {
    const size_t end = rest.find('\n');
    // Every record, the last one too, must end in a newline.
    if (end == std::string_view::npos) {
      ok = false;  // a line cut short
      break;
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const size_t first = line.find('\t');
    const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    uint64_t serial = 0;
    // A line needs at least two tabs; further tabs land in the source, where the control-byte
    // check below rejects them.
    if (second == std::string_view::npos || !ParseSerial(line.substr(0, first), &serial)) {
      ok = false;
      break;
    }
    const std::string_view index = line.substr(first + 1, second - first - 1);
    const std::string_view source = line.substr(second + 1);
    ok = CheckRelativePath(index, nullptr) && !source.empty();
    for (size_t i = 0; ok && i < source.size(); ++i) ok = !ControlByte(source[i]);
    // A repeated key keeps the serial of its last line.
    if (ok) m_serials[{std::string(source), std::string(index)}] = serial;
  }
  // A single bad line empties the whole map rather than keeping the records before it.
  if (!ok) {
    m_serials.clear();
    m_changed = true;  // the damaged file is replaced at the next save
  }
  return ok;
}

bool IndexSerials::Load(int dirFd, const std::string& name, std::string* why) {
  std::string text;
  int error = 0;
  if (!ReadRegularFile(dirFd, name, kMaxSerialsBytes, &text, &error)) {
    m_serials.clear();
    // Missing: nothing taken yet. Anything else in its place is replaced at the next save.
    m_changed = error != ENOENT;
    if (m_changed && why) *why = error == EFBIG ? "larger than 1 MiB" : RegularFileFailure(error);
    // A missing file counts as success with nothing held; any other read failure returns false.
    return !m_changed;
  }
  if (LoadText(text)) return true;
  if (why) *why = "not a record of serials (damaged)";
  return false;
}

std::string IndexSerials::Text() const {
  std::string text = std::string(kSerialsHeader) + "\n";
  for (const auto& s : m_serials)
    text += std::to_string(s.second) + "\t" + s.first.second + "\t" + s.first.first + "\n";
  return text;
}

bool IndexSerials::Save(int dirFd, const std::string& name, std::string* error) {
  yla::ReplaceOptions options;
  options.mode = 0644;
  options.fixedSuffix = ".new";
  yla::FileReplacement file(dirFd, name, options);
  const std::string text = Text();
  if (file.Error() != 0 || !file.Write(text.data(), text.size()) || !file.Commit()) {
    *error = std::string("Cannot save the serials of the published indexes: ") +
             std::strerror(file.Error() ? file.Error() : EIO);
    return false;
  }
  m_changed = false;
  return true;
}

uint64_t IndexSerials::Of(const std::string& source, const std::string& index) const {
  const auto found = m_serials.find({SourceAsWritten(source), index});
  return found == m_serials.end() ? 0 : found->second;
}

void IndexSerials::Set(const std::string& source, const std::string& index, uint64_t serial) {
  uint64_t& kept = m_serials[{SourceAsWritten(source), index}];
  // Setting the value already held leaves m_changed alone, so no needless save follows.
  if (kept == serial) return;
  kept = serial;
  m_changed = true;
}

}  // namespace updater_module
