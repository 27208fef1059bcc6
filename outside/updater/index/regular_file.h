#pragma once
// Files that must be regular files, opened so that a FIFO or a device put in
// their place can never block the program: the open is non-blocking, then
// fstat decides, and only a regular file is read (with blocking reads again).
#include <string>

#include "yla/util/file_replace.h"

namespace updater_module {

// A descriptor of the regular file `name` below `dirFd` (AT_FDCWD: relative
// to the working folder, or an absolute path), never through a final symbolic
// link. -1 with errno set otherwise: ELOOP for a link, EINVAL for anything
// that is not a regular file.
int OpenRegularFile(int dirFd, const std::string& name);

// The whole file, when it is a regular file of at most `limit` bytes; false
// with `error` (an errno; EFBIG when it is larger) otherwise.
bool ReadRegularFile(int dirFd, const std::string& name, size_t limit, std::string* text, int* error);

// Why a file could not be opened or read by the two above, for a line that
// names it: a link or anything but a regular file is said to be one, since
// what must stand there is a regular file.
std::string RegularFileFailure(int error);

using yla::WriteAll;

}  // namespace updater_module
