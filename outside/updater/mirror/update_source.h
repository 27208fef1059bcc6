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
  // What the request did (an http(s) source only), for the trace.
  network_services::TransferDiagnostics diagnostics;
};

class UpdateSource {
 public:
  using Receiver = std::function<bool(const char* data, size_t size)>;
  virtual ~UpdateSource() = default;
  virtual FetchResult Fetch(const std::string& path, const Receiver& receive) = 0;
  // For the journal; never holds credentials.
  virtual std::string Describe() const = 0;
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
