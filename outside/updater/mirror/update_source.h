#pragma once
// Where a run mirrors from: an absolute folder (also as "file:///abs"), or an
// http:// or https:// address. A source hands out the bytes of a path below
// its root; a folder source only those of regular files reached without
// following a symbolic link.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "transfer/curl_transfer.h"

namespace updater_module {

enum class FetchStatus {
  kOk,
  kNotFound,      // no such file at the source (or not a regular file there)
  kUnavailable,   // DNS, connection, TLS, proxy, time-out, HTTP 5xx, a body cut short
  kRefused,       // any other answer that is not the file
  kStoppedByReceiver,
  kCancelled,
};

struct FetchResult {
  FetchStatus status = FetchStatus::kOk;
  std::string message;
  // The connection broke off in the middle of the answer: asking again for
  // the rest may succeed (kUnavailable only).
  bool cut = false;
  // The answer to a request for the rest of the file was some other part of it.
  bool badRange = false;
  // What the request did (an http(s) source only), for the trace.
  network_services::TransferDiagnostics diagnostics;
};

class UpdateSource {
 public:
  using Receiver = std::function<bool(const char* data, size_t size)>;
  // Told once, before the first byte, where in the file the bytes handed
  // over begin: `from` when the source resumes there, 0 when it sends the
  // whole file (the receiver drops what it holds); false stops the fetch.
  using Start = std::function<bool(uint64_t offset)>;
  struct Options {
    uint64_t from = 0;         // not 0: the rest of the file from this byte on
    uint64_t timeLimitMs = 0;  // not 0: the whole request may take at most this long
    Start start;
  };
  virtual ~UpdateSource() = default;
  virtual FetchResult Fetch(const std::string& path, const Receiver& receive, const Options& options) = 0;
  FetchResult Fetch(const std::string& path, const Receiver& receive) { return Fetch(path, receive, Options()); }
  // For the journal; never holds credentials.
  virtual std::string Describe() const = 0;
  // Another source over the same root for a thread of its own, or null when
  // this one fetches a file at a time (a remote one: its connections and
  // resumption stay with one transfer).
  virtual std::unique_ptr<UpdateSource> Another() const { return nullptr; }
};

struct SourceAddress {
  bool remote = false;
  std::string folder;   // absolute
  std::string baseUrl;  // without a trailing '/'
};

// False for anything but the four forms, with `why` set.
bool ParseSourceAddress(const std::string& address, SourceAddress* parsed, std::string* why);
// The address with any "user:password@" part masked, for messages.
std::string RedactedAddress(const std::string& address);

// Null with `error` set when the folder cannot be opened.
std::unique_ptr<UpdateSource> MakeFolderSource(const std::string& folder, const std::atomic<bool>* cancel,
                                               std::string* error);
std::unique_ptr<UpdateSource> MakeHttpSource(const std::string& baseUrl, network_services::TransferOptions options);

// A path below the root as a URL path: every byte but unreserved ones and '/'
// percent-encoded.
std::string UrlPathOf(const std::string& path);

}  // namespace updater_module
