#include "settings/ini_lines.h"

#include "settings/byte_scan.h"
#include "settings/ini_line_split.h"

#include <cstring>

using namespace ini;

namespace {

const char kUnclosedQuote[] = "an unclosed quote";
const char kJoinedLine[] = "a \"\\\" that joins the next line to it";
const char kNotUtf8[] = "text that is not UTF-8";
const char kList[] = "a \",\" outside quotes that makes the value a list";
const char kCutShort[] = "a \";\" outside quotes that cuts the value short";
const char kInnerQuote[] = "a quote that is not around the whole value";
const char kNoEscape[] = "a \"\\\" that begins no escape";
const char kInnerMark[] = "a byte-order mark that is not at the file's start";

bool isSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// Reads the escape at `pos` (a "\") as Qt does, moving `pos` past it. False
// for one Qt drops or reads as another character than it spells: an unknown
// letter, "\x" without a digit, a "\" at the end of the text, or a code past
// 16 bits, which Qt cuts to its low bits.
bool readEscape(const char* text, int to, int& pos, quint32& unit)
{
    if (pos + 1 >= to)
        return false;
    const char e = text[pos + 1];
    pos += 2;
    if (const char named = namedEscape(e)) {
        unit = static_cast<uchar>(named);
        return true;
    }
    const int base = e == 'x' ? 16 : e >= '0' && e <= '7' ? 8 : 0;
    if (base == 0 || (base == 16 && (pos >= to || digitOf(text[pos], 16) < 0)))
        return false;
    unit = base == 8 ? quint32(e - '0') : 0;
    // Every digit is the escape's, however many.
    for (int d; pos < to && (d = digitOf(text[pos], base)) >= 0; ++pos)
        unit = unit > 0xFFFF ? unit : unit * base + quint32(d);
    return unit <= 0xFFFF;
}

// The value between `from` and `to` (within one line) against Qt's reading of
// it: a "," outside quotes splits it, a quote anywhere but around the whole
// of it is dropped, and so is an escape Qt cannot read. Escapes of the two
// halves of a character past 16 bits (as Qt writes one) come in pairs.
LineReadOtherwise valueReadOtherwise(const char* text, int from, int to)
{
    while (from < to && isSpaceOrTab(text[from]))
        ++from;
    int last = to;
    while (last > from && isSpaceOrTab(text[last - 1]))
        --last;
    bool quoted = false;
    int highHalf = -1;  // where an escape of a first half waits for its second
    for (int pos = from; pos < last;) {
        if (highHalf < 0) {
            pos = nextOf(text, pos, last, '\\', '"', ',');
            if (pos >= last)
                break;
        }
        const char c = text[pos];
        if (c == '\\') {
            const int at = pos;
            quint32 unit = 0;
            if (!readEscape(text, to, pos, unit))
                return {at, kNoEscape};
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            if ((highHalf >= 0) != low)
                return {highHalf >= 0 ? highHalf : at, kNoEscape};
            highHalf = unit >= 0xD800 && unit <= 0xDBFF ? at : -1;
            continue;
        }
        if (highHalf >= 0)
            return {highHalf, kNoEscape};
        if (c == '"') {
            if (pos == from)
                quoted = true;
            else if (quoted && pos == last - 1)
                quoted = false;
            else
                return {pos, kInnerQuote};
        } else if (c == ',' && !quoted) {
            return {pos, kList};
        }
        ++pos;
    }
    if (highHalf >= 0)
        return {highHalf, kNoEscape};
    if (quoted)
        return {from, kInnerQuote};
    return {};
}

// Whether the bytes are UTF-8 as Qt's decoder, which the reader decodes with,
// takes it: no overlong form, no surrogate, nothing past U+10FFFF, no sequence
// cut short. Checked in place: the file may be large, and this runs at every
// load and save.
bool isUtf8(const char* text, int size)
{
    const auto* const bytes = reinterpret_cast<const uchar*>(text);
    for (int i = 0; i < size;) {
        quint64 eight;
        if (size - i >= 8 && (std::memcpy(&eight, bytes + i, 8), (eight & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        const uchar lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range is narrower after some leads: that keeps out
        // the overlong forms, the surrogates and what lies past U+10FFFF.
        int more = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        if (size - i <= more || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (int k = 2; k <= more; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

// The first byte-order mark from `from` on, or -1.
int markFrom(const QByteArray& bytes, int from)
{
    const char* const text = bytes.constData();
    const int size = bytes.size();
    for (int at = nextOf(text, from, size, kMark[0]); at < size; at = nextOf(text, at + 1, size, kMark[0])) {
        if (size - at >= 3 && std::memcmp(text + at, kMark, 3) == 0)
            return at;
    }
    return -1;
}

} // namespace

LineReadOtherwise firstLineReadOtherwise(const QByteArray& bytes)
{
    const char* const text = bytes.constData();
    // Lines are judged one by one only in a file that is not UTF-8 as a whole.
    const bool allUtf8 = isUtf8(text, bytes.size());
    // Qt skips one mark at the start. Another is a character to it, which keeps
    // a line from being a section and a key from being its name, and one that
    // begins a run of text is dropped.
    int mark = markFrom(bytes, bytes.startsWith(kMark) ? 3 : 0);
    LineReadOtherwise found;
    forEachLine(bytes, [&](const IniLine& line) {
        if (mark >= 0 && mark < line.start)
            mark = markFrom(bytes, line.start);
        // A line run on over its end: by whichever end comes first.
        if (line.quotedLineEnd >= 0 && (line.joinedAt < 0 || line.quotedLineEnd < line.joinedAt))
            found = {line.quotedLineEnd, kUnclosedQuote};
        else if (line.joinedAt >= 0)
            found = {line.joinedAt, kJoinedLine};
        else if (!allUtf8 && !isUtf8(text + line.start, line.end - line.start))
            found = {line.start, kNotUtf8};
        else if (mark >= 0 && mark < line.end)
            found = {mark, kInnerMark};
        else if (line.equals >= 0 && text[line.start] != '[') {
            found = valueReadOtherwise(text, line.equals + 1, line.end);
            if (!found.what && line.cutAt >= 0)
                found = {line.cutAt, kCutShort};
        }
        return !found.what;
    });
    return found;
}

int firstLineNotASetting(const QByteArray& bytes)
{
    const char* const text = bytes.constData();
    int found = -1;
    forEachLine(bytes, [&](const IniLine& line) {
        // A section's "]" counts wherever it is in the line, quoted or not.
        const bool fine = text[line.start] == '['
                              ? std::memchr(text + line.start, ']', std::size_t(line.end - line.start)) != nullptr
                              : line.equals >= 0;
        if (!fine)
            found = line.start;
        return fine;
    });
    return found;
}
