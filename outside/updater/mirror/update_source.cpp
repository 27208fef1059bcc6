/*
 * Turns a source address into a local folder or an http(s) base URL, and builds the source that
 * hands out the bytes of paths below it. FolderSource opens regular files through a SafeTree
 * rooted at the folder and passes them to the receiver in fixed chunks, honouring a resume offset
 * and a shared cancel flag. HttpSource joins the base URL and the percent-encoded path, runs one
 * transfer and maps the transfer's failure onto a FetchStatus. ParseSourceAddress decides which of
 * the two a caller makes, and MakeFolderSource opens the root before returning a usable source.
 */
#include "mirror/update_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "mirror/safe_tree.h"
#include "transfer/url_parts.h"

namespace updater_module {

namespace {

// Size of the one read buffer each FolderSource allocates (1 MiB); each receiver call gets at most
// this many bytes.
constexpr size_t kChunk = 1 << 20;

// Decodes %XX escapes: "/a%20b" becomes "/a b". False on a '%' without two hex digits after it, or
// when the result holds a NUL.
bool PercentDecode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // A '%' needs two more characters: in "ab%4" (size 4) i is 2 and i + 2 is 4, so it fails.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    // The two hex digits are read base 16, and i then skips past them.
    out->push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return out->find('\0') == std::string::npos;
}

class FolderSource final : public UpdateSource {
 public:
  // A null cancel pointer means Fetch never stops on its own before the end of the file.
  FolderSource(const std::atomic<bool>* cancel) : m_cancel(cancel), m_buffer(new char[kChunk]) {}

  // An empty message means the root opened; MakeFolderSource depends on exactly that.
  std::string Open(const std::string& folder) {
    const FsError e = m_tree.OpenRoot(folder, false);
    return e.message;
  }

  FetchResult Fetch(const std::string& path, const Receiver& receive, const Options& options) override {
    FetchResult r;
    int fd = -1;
    const FsError e = m_tree.OpenRegularFile(path, &fd);
    if (!e.Ok()) {
      // A missing entry, a symbolic link on the way, an invalid name or a non-folder component
      // count as not found; any other open error is unavailable.
      r.status = e.code == ENOENT || e.code == ELOOP || e.code == EINVAL || e.code == ENOTDIR
                     ? FetchStatus::kNotFound
                     : FetchStatus::kUnavailable;
      r.message = e.message;
      return r;
    }
    // A file shorter than the offset is sent whole, as a server would.
    struct stat st;
    uint64_t offset = 0;
    // Resumes only when the file is strictly longer than `from` and the seek lands exactly there;
    // a 100-byte file asked from 100 is sent whole from offset 0.
    if (options.from && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > options.from &&
        ::lseek(fd, static_cast<off_t>(options.from), SEEK_SET) == static_cast<off_t>(options.from))
      offset = options.from;
    // The receiver learns the offset before any byte is read; a false answer ends the fetch
    // without reading.
    if (options.start && !options.start(offset)) {
      ::close(fd);
      r.status = FetchStatus::kStoppedByReceiver;
      return r;
    }
    for (;;) {
      // The flag is checked before each chunk, so a cancel takes effect within one chunk.
      if (m_cancel && m_cancel->load()) {
        r.status = FetchStatus::kCancelled;
        r.message = "Operation cancelled";
        break;
      }
      const ssize_t n = ::read(fd, m_buffer.get(), kChunk);
      // A read interrupted by a signal is retried rather than reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.status = FetchStatus::kUnavailable;
        r.message = "Cannot read '" + m_tree.RootPath() + "/" + path + "': " + std::strerror(errno);
        break;
      }
      // End of file leaves the status at its default, kOk.
      if (n == 0) break;
      if (!receive(m_buffer.get(), static_cast<size_t>(n))) {
        r.status = FetchStatus::kStoppedByReceiver;
        break;
      }
    }
    ::close(fd);
    return r;
  }

  std::string Describe() const override { return m_tree.RootPath(); }

  // The copy shares the cancel flag and has its own buffer and tree, opened from this one's root;
  // null when that open fails.
  std::unique_ptr<UpdateSource> Another() const override {
    std::unique_ptr<FolderSource> another(new FolderSource(m_cancel));
    if (!another->m_tree.OpenRootOf(m_tree).Ok()) return nullptr;
    // A few of these copy side by side: together they hold few folders open.
    another->m_tree.LimitOpenDirectories(32);
    return another;
  }

 private:
  const std::atomic<bool>* m_cancel;
  SafeTree m_tree;
  // The buffer is per object, so each thread needs its own source from Another.
  std::unique_ptr<char[]> m_buffer;
};

class HttpSource final : public UpdateSource {
 public:
  HttpSource(const std::string& baseUrl, network_services::TransferOptions options)
      : m_base(baseUrl), m_transfer(std::move(options)) {}

  FetchResult Fetch(const std::string& path, const Receiver& receive, const Options& options) override {
    using network_services::TransferFailure;
    network_services::HttpRequestInfo request;
    // The base as ParseSourceAddress leaves it has no trailing '/', so exactly one '/' joins it to
    // the encoded path.
    request.url = m_base + "/" + UrlPathOf(path);
    request.rangeFrom = options.from;
    request.timeoutMs = options.timeLimitMs;
    const network_services::TransferResult t = m_transfer.Perform(request, receive, options.start);
    FetchResult r;
    r.message = t.message;
    r.diagnostics = t.diagnostics;
    switch (t.failure) {
      case TransferFailure::kNone: r.status = FetchStatus::kOk; break;
      case TransferFailure::kNotFound: r.status = FetchStatus::kNotFound; break;
      case TransferFailure::kServerError: r.status = FetchStatus::kUnavailable; break;
      case TransferFailure::kNetwork:
        r.status = FetchStatus::kUnavailable;
        // Broken off after the answer began (not too slow, not refused).
        r.cut = t.diagnostics.bodyBytes > 0 &&
                (t.code == CURLE_PARTIAL_FILE || t.code == CURLE_RECV_ERROR || t.code == CURLE_SEND_ERROR ||
                 t.code == CURLE_GOT_NOTHING || t.code == CURLE_HTTP2_STREAM);
        break;
      case TransferFailure::kCancelled: r.status = FetchStatus::kCancelled; break;
      case TransferFailure::kRefusedByReceiver: r.status = FetchStatus::kStoppedByReceiver; break;
      case TransferFailure::kBadRange:
        r.status = FetchStatus::kRefused;
        r.badRange = true;
        break;
      default: r.status = FetchStatus::kRefused; break;
    }
    // Only failure messages get the URL in front, so a caller can tell which request failed.
    if (!r.message.empty() && r.status != FetchStatus::kOk) r.message = request.url + ": " + r.message;
    return r;
  }

  std::string Describe() const override { return m_base; }

 private:
  std::string m_base;
  network_services::Transfer m_transfer;
};

}  // namespace

// Each other byte becomes '%' and two uppercase hex digits: "bases/a b.dat" gives
// "bases/a%20b.dat", and bytes above 0x7F are encoded too.
std::string UrlPathOf(const std::string& path) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

std::string RedactedAddress(const std::string& address) { return network_services::RedactedUrl(address); }

bool ParseSourceAddress(const std::string& address, SourceAddress* parsed, std::string* why) {
  *parsed = SourceAddress();
  if (address.find('\0') != std::string::npos) {
    *why = "the update source address holds a NUL character";
    return false;
  }
  // A leading '/' is taken as the folder with no further check.
  if (!address.empty() && address.front() == '/') {
    parsed->folder = address;
    return true;
  }
  network_services::UrlParts url;
  const bool read = network_services::ParseUrl(address, &url);
  if (read && url.scheme == "file") {
    std::string folder;
    if (url.path.empty() || url.path.front() != '/' || !PercentDecode(url.path, &folder)) {
      *why = "a file:// update source must name an absolute folder: '" + address + "'";
      return false;
    }
    parsed->folder = folder;
    return true;
  }
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f) {
      *why = "the update source address holds a blank or a control character";
      return false;
    }
  if (!read || (url.scheme != "http" && url.scheme != "https")) {
    *why = "the update source address is not a folder, file://, http:// or https:// address: '" +
           RedactedAddress(address) + "'";
    return false;
  }
  if (url.host.empty() || url.userInfo || url.query || url.fragment) {
    *why = "the update source address must be a plain http(s)://host[:port]/path: '" + RedactedAddress(address) + "'";
    return false;
  }
  parsed->remote = true;
  parsed->baseUrl = address;
  const size_t start = std::min(address.size(), url.scheme.size() + 3);
  while (parsed->baseUrl.size() > start && parsed->baseUrl.back() == '/') parsed->baseUrl.pop_back();
  return true;
}

std::unique_ptr<UpdateSource> MakeFolderSource(const std::string& folder, const std::atomic<bool>* cancel,
                                               std::string* error) {
  std::unique_ptr<FolderSource> source(new FolderSource(cancel));
  *error = source->Open(folder);
  if (!error->empty()) return nullptr;
  return source;
}

// Never fails; the address is not checked here.
std::unique_ptr<UpdateSource> MakeHttpSource(const std::string& baseUrl, network_services::TransferOptions options) {
  return std::unique_ptr<UpdateSource>(new HttpSource(baseUrl, std::move(options)));
}

}  // namespace updater_module
