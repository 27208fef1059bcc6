#pragma once

#include "settings/byte_scan.h"

#include <QByteArray>

// The lines of the settings file as QSettings' INI reader splits them: it
// skips a UTF-8 byte-order mark at the start and blanks before a line, takes a
// line that begins with ";" as a comment, ends a line at a ";" outside quotes
// (the rest is a comment), and runs a line on over the line end after a "\"
// or inside quotes.
namespace ini {

inline bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// What Qt reads a "\" and `e` as, for the escapes named by a letter or a
// sign; 0 for any other `e`.
inline char namedEscape(char e)
{
    static const char named[] = "a\ab\bf\fn\nr\rt\tv\v\"\"''\\\\??";
    for (int i = 0; named[i]; i += 2) {
        if (named[i] == e)
            return named[i + 1];
    }
    return 0;
}

// The value of a digit of `base` (8 or 16) as Qt's escapes read it, or -1.
inline int digitOf(char c, int base)
{
    int digit = base;
    if (c >= '0' && c <= '9')
        digit = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        digit = (c | 0x20) - 'a' + 10;
    return digit < base ? digit : -1;
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || isLineEnd(c);
}

constexpr char kMark[] = "\xEF\xBB\xBF";  // UTF-8's byte-order mark

struct IniLine
{
    int start = 0;
    int end = 0;
    int equals = -1;         // the first "=" outside quotes
    int quotedLineEnd = -1;  // the first line end inside quotes
    int joinedAt = -1;       // the first "\" before a line end
    int cutAt = -1;          // a ";" outside quotes that ended the line
};

// Steps through the lines that are not comments, split as Qt's reader splits
// them; stops when `visit` returns false.
template <typename Visit>
inline void forEachLine(const QByteArray& bytes, Visit visit)
{
    // Read through a plain pointer: the scan runs at every load and save.
    const char* const text = bytes.constData();
    const int size = bytes.size();
    int pos = bytes.startsWith(kMark) ? 3 : 0;
    for (;;) {
        IniLine line;
        while (pos < size && isBlank(text[pos]))
            ++pos;
        line.start = pos;
        bool quoted = false;
        for (;;) {
            pos = nextOf(text, pos, size, '=', '\n', '\r', '\\', '"', ';');
            if (pos >= size)
                break;
            const char c = text[pos++];
            if (c == '=') {
                if (!quoted && line.equals < 0)
                    line.equals = pos - 1;
            } else if (isLineEnd(c)) {
                if (!quoted) {
                    --pos;
                    break;
                }
                if (line.quotedLineEnd < 0)
                    line.quotedLineEnd = pos - 1;
            } else if (c == '\\') {
                // The next character is the line's, whatever it is; a line end
                // goes with its pair ("\r\n" or "\n\r").
                if (pos < size) {
                    const char escaped = text[pos++];
                    if (isLineEnd(escaped) && line.joinedAt < 0)
                        line.joinedAt = pos - 2;
                    if (pos < size && isLineEnd(escaped) && isLineEnd(text[pos]) && text[pos] != escaped)
                        ++pos;
                }
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';') {
                if (pos == line.start + 1) {
                    while (pos < size && !isLineEnd(text[pos]))
                        ++pos;
                    while (pos < size && isBlank(text[pos]))
                        ++pos;
                    line.start = pos;
                } else if (!quoted) {
                    line.cutAt = --pos;
                    break;
                }
            }
        }
        if (pos == line.start)
            return;
        line.end = pos;
        if (!visit(line))
            return;
    }
}

} // namespace ini
