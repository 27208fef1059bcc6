#pragma once
// The one rule every path of an index, and every index path, must pass before
// it is used: UTF-8, 1 to 1024 bytes, '/'-separated segments of 1 to 255
// bytes, no empty, "." or ".." segment, no '\', no control character and no
// leading '/'. The first segment may not be the mirror's own folder.
#include <string>
#include <string_view>

namespace updater_module {

// The folder inside a mirror that holds its lock, state and staging area.
constexpr const char* kMirrorOwnFolder = ".larkspan";

// True when the path is usable; otherwise `why` says what is wrong.
bool CheckRelativePath(std::string_view path, std::string* why);

}  // namespace updater_module
