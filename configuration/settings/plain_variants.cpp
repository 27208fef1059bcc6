#include "settings/plain_variants.h"

#include "settings/byte_scan.h"

#include <QMetaType>

namespace {

// Qt reads both forms through QDataStream: a kind, then the object.
const char kVariantPrefix[] = "@Variant(";
const char kDateTimePrefix[] = "@DateTime(";
// In either form: the kind, Qt's null flag, the day (8 bytes) and the time of
// day (4) come before the byte that tells how the time is kept.
constexpr int kTimeSpecAt = 17;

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

// Whether the value or item starting at `pos` is a variant of a kind the
// settings never store.
bool foreignVariantAt(const char* text, int size, int pos)
{
    while (pos < size && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    LineReader reader(text, size, pos);
    quint32 c = 0;
    // The two forms part at their second character.
    if (!reader.next(c) || c != '@' || !reader.next(c) || (c != 'V' && c != 'D'))
        return false;
    const char* const prefix = c == 'V' ? kVariantPrefix : kDateTimePrefix;
    for (int i = 2; prefix[i]; ++i) {
        if (!reader.next(c) || c != static_cast<uchar>(prefix[i]))
            return false;
    }
    quint32 stream[kTimeSpecAt + 1];
    int count = 0;
    for (; count <= kTimeSpecAt && reader.next(c); ++count)
        stream[count] = c > 0xFF ? '?' : c;  // what the reader's Latin-1 conversion makes of it
    if (count < 4)
        return false;  // too short to name a kind: Qt reads nothing
    const quint32 type = stream[0] << 24 | stream[1] << 16 | stream[2] << 8 | stream[3];
    // Qt writes a date-time in local time, in UTC or at an offset from it, in
    // either form; the kind and the null flag come before the object in both.
    if (type == QMetaType::QDateTime)
        return count > kTimeSpecAt && stream[kTimeSpecAt] > quint32(Qt::OffsetFromUTC);
    return prefix == kDateTimePrefix || !plainKind(type);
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
