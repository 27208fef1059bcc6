#pragma once

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace format_detail {

// Formats into a buffer that starts at 64 characters and grows by 256 until the text fits.
template <typename Char, typename Print>
std::basic_string<Char> formatGrowing(Print print)
{
    // Beyond this a text is taken as unformattable (an encoding error never fits).
    constexpr std::size_t limit = std::size_t(1) << 24;
    std::vector<Char> buffer(64);
    for (;;) {
        const int written = print(buffer.data(), buffer.size());
        if (written >= 0 && static_cast<std::size_t>(written) < buffer.size())
            return std::basic_string<Char>(buffer.data(), static_cast<std::size_t>(written));
        if (buffer.size() >= limit)
            return std::basic_string<Char>(buffer.data());
        buffer.assign(buffer.size() + 256, Char());
    }
}

} // namespace format_detail

// printf-style text; the whole text however long it is.
template <typename... Args>
std::string formatString(const std::string& format, Args... args)
{
    return format_detail::formatGrowing<char>([&](char* buffer, std::size_t size) {
        // The trailing 0 is never read; it keeps a format without arguments a format.
        return std::snprintf(buffer, size, format.c_str(), args..., 0);
    });
}

template <typename... Args>
std::wstring formatWideString(const std::wstring& format, Args... args)
{
    return format_detail::formatGrowing<wchar_t>([&](wchar_t* buffer, std::size_t size) {
        return std::swprintf(buffer, size, format.c_str(), args..., 0);
    });
}
