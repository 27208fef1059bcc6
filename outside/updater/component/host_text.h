#pragma once
// Texts between the host (UTF-16) and the mirror (UTF-8). Plain functions of
// their arguments: any thread.
#include <string>

#include "yla/rtl/types/basic_string.h"

namespace updater_module {

// Throws std::bad_alloc when the text cannot be converted.
std::string ToUtf8(const yla::wstring_t& text);

// Texts from the index, the network and the mirror's own messages: a broken
// sequence shows as U+FFFD instead of losing the whole text.
yla::wstring_t FromUtf8(const std::string& text);

}  // namespace updater_module
