#include "settings/plain_variants.h"

#include "settings/byte_scan.h"

#include <QMetaType>

#include <cstring>

namespace {

// Qt reads "@Variant(" through QDataStream in its Qt 4.0 layout and
// "@DateTime(" in its Qt 5.6 one: a kind, then the object. "@Rect(",
// "@Size(" and "@Point(" it reads as geometry.
const char kVariantPrefix[] = "@Variant(";
const char kDateTimePrefix[] = "@DateTime(";
const char* const kPrefixes[] = {kVariantPrefix, kDateTimePrefix, "@Rect(", "@Size(", "@Point("};
constexpr int kLongestPrefix = sizeof(kDateTimePrefix) - 1;

// The kind's number Qt gives a named type in either layout; 127 in the 4.0 one.
constexpr quint32 kNamedKind = QMetaType::User;
constexpr quint32 kQt4NamedKind = 127;
// The name of a kind is no longer than this; a longer one names none.
constexpr int kLongestKindName = 256;
// Enough of the stream for the kind, its name and a date-time up to the byte
// that tells how its time is kept.
constexpr int kStreamBytes = 4 + 1 + 4 + kLongestKindName + 13;

bool plainKind(quint32 type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

// The kind Qt 5 gives a number of its 4.0 layout: the kinds Qt 4 kept apart
// from 128 on now follow the first ones, and those from 76 on moved down one.
quint32 kindOfQt4(quint32 type)
{
    if (type == kQt4NamedKind)
        return kNamedKind;
    if (type >= 128 && type != kNamedKind)
        return type - 97;
    if (type == 75)
        return QMetaType::QSizePolicy;
    if (type > 75 && type <= 86)
        return type - 1;
    return type;
}

quint32 bigEndian(const quint32* bytes)
{
    return bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// Whether Qt reads the stream of a "@Variant(" (`qt4`) or "@DateTime(" value
// as an object of a kind the settings hold, in no time zone. `stream` holds
// `count` of its bytes, the first kStreamBytes at most.
bool plainStream(const quint32* stream, int count, bool qt4)
{
    if (count < 4)
        return true;  // too short to name a kind: Qt reads nothing
    quint32 type = bigEndian(stream);
    if (qt4)
        type = kindOfQt4(type);
    // Only the 5.6 layout has a null flag.
    int at = qt4 ? 4 : 5;
    if (type == kNamedKind) {
        if (count < at + 4)
            return false;
        const quint32 length = bigEndian(stream + at);
        at += 4;
        if (length > quint32(count - at))
            return false;  // Qt reads no name, or a name no kind has
        QByteArray name;
        for (quint32 i = 0; i < length; ++i)
            name += char(stream[at + int(i)]);
        at += int(length);
        type = quint32(QMetaType::type(name.constData()));
    }
    if (!plainKind(type))
        return false;
    // Qt 5.6 keeps how a date-time's time is kept after its day (8 bytes) and
    // time of day (4), and opens the file a time zone's name names; the 4.0
    // layout it reads as local time, in UTC or at an offset, whatever it says.
    const int timeSpecAt = at + 12;
    return qt4 || type != QMetaType::QDateTime || count <= timeSpecAt ||
           stream[timeSpecAt] <= quint32(Qt::OffsetFromUTC);
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// The characters of one line from `pos` on, unescaped as the settings reader
// does; quotes only group, so they give nothing. A "\" before a line end
// joins the next line to it, and one before a character that begins no escape
// gives nothing, as "\x" without a hex digit does.
class LineReader
{
public:
    LineReader(const char* text, int size, int pos) : m_line(text), m_size(size), m_pos(pos) {}

    // False at the end of the line. An escape gives the code it stands for
    // (possibly above 0xFF).
    bool next(quint32& out)
    {
        for (;;) {
            while (m_pos < m_size && m_line[m_pos] == '"')
                ++m_pos;
            if (m_pos >= m_size || isLineBreak(m_line[m_pos]))
                return false;
            const char c = m_line[m_pos++];
            if (c != '\\') {
                out = static_cast<uchar>(c);
                return true;
            }
            if (m_pos >= m_size) {
                out = '\\';
                return true;
            }
            const char e = m_line[m_pos++];
            if (isLineBreak(e)) {
                if (m_pos < m_size && isLineBreak(m_line[m_pos]) && m_line[m_pos] != e)
                    ++m_pos;
                continue;
            }
            if (e == 'x') {
                if (m_pos >= m_size || !isHex(m_line[m_pos]))
                    continue;
                quint32 value = 0;
                while (m_pos < m_size && isHex(m_line[m_pos])) {
                    const char h = m_line[m_pos++];
                    const quint32 digit = h <= '9' ? quint32(h - '0') : quint32((h | 0x20) - 'a' + 10);
                    value = value > 0x10FFFF ? value : (value << 4) + digit;
                }
                out = value;
                return true;
            }
            if (e >= '0' && e <= '7') {
                quint32 value = quint32(e - '0');
                // Every digit is the escape's, whatever the value has come to.
                while (m_pos < m_size && m_line[m_pos] >= '0' && m_line[m_pos] <= '7') {
                    const quint32 digit = quint32(m_line[m_pos++] - '0');
                    value = value > 0x10FFFF ? value : (value << 3) + digit;
                }
                out = value;
                return true;
            }
            static const char named[] = "a\ab\bf\fn\nr\rt\tv\v\"\"''\\\\??";
            for (int i = 0; named[i]; i += 2) {
                if (named[i] == e) {
                    out = static_cast<uchar>(named[i + 1]);
                    return true;
                }
            }
        }
    }

private:
    const char* m_line;
    int m_size;
    int m_pos;
};

// Whether the value or item starting at `pos` is one Qt reads as an object of
// a kind the settings never store: geometry, or a "@Variant(" or "@DateTime("
// of another kind.
bool foreignVariantAt(const char* text, int size, int pos)
{
    while (pos < size && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    LineReader reader(text, size, pos);
    quint32 head[kLongestPrefix];
    if (!reader.next(head[0]) || head[0] != '@')
        return false;
    int read = 1;
    for (const char* prefix : kPrefixes) {
        const int length = int(std::strlen(prefix));
        while (read < length && reader.next(head[read]))
            ++read;
        bool match = read >= length;
        for (int i = 1; match && i < length; ++i)
            match = head[i] == static_cast<uchar>(prefix[i]);
        if (!match)
            continue;
        if (prefix != kVariantPrefix && prefix != kDateTimePrefix)
            return true;
        // What the reader's Latin-1 conversion makes of the stream's characters.
        quint32 stream[kStreamBytes];
        int count = 0;
        for (quint32 c = 0; count < kStreamBytes && reader.next(c);)
            stream[count++] = c > 0xFF ? '?' : c;
        return !plainStream(stream, count, prefix == kVariantPrefix);
    }
    return false;
}

} // namespace

int firstForeignVariant(const QByteArray& bytes)
{
    // Read through a plain pointer: the scan runs at every load and save.
    const char* const text = bytes.constData();
    const int size = bytes.size();
    for (int i = nextOf(text, 0, size, '\\', '=', ','); i < size; i = nextOf(text, i + 1, size, '\\', '=', ',')) {
        // An escaped "=" or "," begins nothing.
        if (text[i] == '\\')
            ++i;
        else if (foreignVariantAt(text, size, i + 1))
            return i;
    }
    return -1;
}
