#include "settings/ini_lines.h"

namespace {

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || isLineEnd(c);
}

struct IniLine
{
    int start = 0;
    int end = 0;
    int equals = -1;         // the first "=" outside quotes
    int quotedLineEnd = -1;  // the first line end inside quotes
};

// Steps through the lines that are not comments, split as Qt's reader splits
// them; stops when `visit` returns false.
template <typename Visit>
void forEachLine(const QByteArray& text, Visit visit)
{
    const int size = text.size();
    int pos = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        IniLine line;
        while (pos < size && isBlank(text[pos]))
            ++pos;
        line.start = pos;
        bool quoted = false;
        while (pos < size) {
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
                    --pos;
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

} // namespace

int firstQuotedLineEnd(const QByteArray& text)
{
    int found = -1;
    forEachLine(text, [&found](const IniLine& line) {
        found = line.quotedLineEnd;
        return found < 0;
    });
    return found;
}

int firstLineNotASetting(const QByteArray& text)
{
    int found = -1;
    forEachLine(text, [&](const IniLine& line) {
        // A section's "]" counts wherever it is in the line, quoted or not.
        const int close = text.indexOf(']', line.start);
        const bool fine = text[line.start] == '[' ? close >= 0 && close < line.end : line.equals >= 0;
        if (!fine)
            found = line.start;
        return fine;
    });
    return found;
}
