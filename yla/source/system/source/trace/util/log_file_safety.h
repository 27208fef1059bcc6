#pragma once
// Opening, replacing and escaping for the files the programs and the framework
// log into (trace files, the journal and the report), and the opening of the
// other files they keep (lock and settings files). A static library of its
// own, so both the framework library and the programs can carry it.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace yla {
namespace logfile {

// Why an open was refused.
enum class Refusal {
  kNone,
  kSystem,      // errno tells
  kLink,        // the path is a symbolic link
  kNotRegular,  // a folder, a device, a pipe or a socket
};

struct OpenResult {
  int fd = -1;
  Refusal refusal = Refusal::kNone;
  int error = 0;  // errno for kSystem
};

// Opens `path` with `flags` (O_WRONLY or O_RDWR, O_CREAT, O_APPEND, O_EXCL),
// never through a symbolic link at the last component and only when it names a
// regular file; O_CLOEXEC always. A file it creates gets mode 0600. Opening a
// pipe neither blocks nor leaves anything open.
OpenResult OpenRegular(const char* path, int flags);

// Opens `path` with `flags` (O_NOFOLLOW among them or not) and `mode` without
// ever blocking: the open itself is non-blocking, and only a regular file is
// kept (blocking again); anything else is refused as kNotRegular. O_CLOEXEC
// always.
OpenResult OpenRegularWithoutWait(const char* path, int flags, mode_t mode);

// A short English text for a refusal, naming the path.
std::string RefusalText(const OpenResult& result, const char* path);

// Escaping of one log line, so that no text can start a line of its own or
// carry terminal controls: C0 controls but the tab, and DEL, become "\xHH";
// the C1 controls (U+0080..U+009F) and the line and paragraph separators
// (U+2028, U+2029) become "\uHHHH". Everything else, other UTF-8 text
// included, is kept byte for byte. Works on UTF-8 (or any ASCII-compatible) bytes.
bool NeedsEscape(const char* text, size_t length);
void AppendEscaped(const char* text, size_t length, std::string& out);
// The same escaping handed to `sink` piece by piece (runs of kept bytes, and
// one escape at a time), without allocating: for writers that copy into a
// buffer of their own.
typedef void (*EscapedPieceSink)(void* context, const char* bytes, size_t length);
void ForEachEscapedPiece(const char* text, size_t length, EscapedPieceSink sink, void* context);

}  // namespace logfile
}  // namespace yla
