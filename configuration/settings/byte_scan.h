#pragma once

#include <cstdint>
#include <cstring>

// The scans of the settings file run at every load and save, over files that
// may hold megabytes, and act on a few kinds of byte only: they pass over the
// others sixteen at a time.
template <typename... Stops>
inline int nextOf(const char* text, int pos, int end, Stops... stops)
{
    typedef unsigned char Block __attribute__((vector_size(16)));
    for (; end - pos >= 16; pos += 16) {
        Block block;
        std::memcpy(&block, text + pos, sizeof block);
        const auto hits = ((block == static_cast<unsigned char>(stops)) | ...);
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if (halves[0] | halves[1])
            break;
    }
    for (; pos < end; ++pos) {
        if (((text[pos] == stops) || ...))
            return pos;
    }
    return end;
}
