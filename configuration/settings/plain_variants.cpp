#include "settings/plain_variants.h"

#include "settings/byte_scan.h"
#include "settings/ini_line_split.h"

#include <QMetaType>
#include <QString>
#include <QTextCodec>

namespace {

// Qt reads "@Variant(" through QDataStream in its Qt 4.0 layout and
// "@DateTime(" in its Qt 5.6 one: a kind, then the object. "@Rect(",
// "@Size(" and "@Point(" it reads as geometry.
const char kVariantPrefix[] = "@Variant(";
const char kDateTimePrefix[] = "@DateTime(";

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

// The items of the value between `from` and `to` as Qt's reader unescapes them
// with the UTF-8 codec, one item unless a "," outside quotes makes a list:
// blanks before an item are dropped, and blanks after it unless they were
// escaped or it holds a quote; runs of text between escapes, quotes and commas
// are decoded one by one. Stops when `visit` returns false.
template <typename Visit>
bool forEachItem(const char* text, int from, int to, Visit visit)
{
    static QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    QString item;
    bool inQuotes = false;
    bool quoted = false;  // the item holds a quote: its trailing blanks stay
    int kept = 0;         // what lies before this length is never cut
    int i = from;
    const auto skipBlanks = [&] {
        while (i < to && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        kept = item.size();
    };
    const auto cutBlanks = [&] {
        int n = item.size();
        while (n > kept && (item[n - 1] == QLatin1Char(' ') || item[n - 1] == QLatin1Char('\t')))
            --n;
        item.truncate(n);
    };
    skipBlanks();
    while (i < to) {
        const char c = text[i];
        if (c == '\\') {
            if (++i >= to)
                return visit(item);  // nothing cut
            const char e = text[i++];
            const char named = ini::namedEscape(e);
            const bool hex = e == 'x' && i < to && ini::digitOf(text[i], 16) >= 0;
            if (named) {
                item += QLatin1Char(named);
            } else if (hex || (e >= '0' && e <= '7')) {
                const int base = hex ? 16 : 8;
                // Qt keeps the code in 16 bits, whatever the digits come to.
                char16_t code = hex ? 0 : char16_t(e - '0');
                int digit = 0;
                while (i < to && (digit = ini::digitOf(text[i], base)) >= 0) {
                    code = char16_t(code * base + digit);
                    ++i;
                }
                item += QChar(code);
                if (i >= to)
                    return visit(item);  // nothing cut
            } else if (e == 'x' && i >= to) {
                return visit(item);
            } else if (ini::isLineEnd(e) && i < to && ini::isLineEnd(text[i]) && text[i] != e) {
                ++i;  // a line end goes with its pair
            }
            // Any other character after "\" gives nothing.
            kept = item.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!quoted)
                cutBlanks();
            if (!visit(item))
                return false;
            item.clear();
            quoted = false;
            ++i;
            skipBlanks();
            continue;
        }
        int end = i + 1;
        while (end < to && text[end] != '\\' && text[end] != '"' && text[end] != ',')
            ++end;
        item += utf8->toUnicode(text + i, end - i);
        i = end;
    }
    if (!quoted)
        cutBlanks();
    return visit(item);
}

// How many arguments Qt finds in a geometry form from its "(" at `open` on: one
// more at each blank and at each ")".
int geometryArguments(const QString& value, int open)
{
    int count = 0;
    for (int i = open + 1; i < value.size(); ++i)
        count += value[i] == QLatin1Char(' ') || value[i] == QLatin1Char(')');
    return count;
}

// Whether Qt reads a value or list item as an object of a kind the settings
// never store: geometry, or a "@Variant(" or "@DateTime(" of another kind. Qt
// reads any of its forms only where the whole of it ends with ")".
bool foreignItem(const QString& value)
{
    if (!value.startsWith(QLatin1Char('@')) || !value.endsWith(QLatin1Char(')')))
        return false;
    const auto form = [&value](const char* prefix) { return value.startsWith(QLatin1String(prefix)); };
    if (form("@Rect("))
        return geometryArguments(value, 5) == 4;
    if (form("@Size("))
        return geometryArguments(value, 5) == 2;
    if (form("@Point("))
        return geometryArguments(value, 6) == 2;
    const bool qt4 = form(kVariantPrefix);
    if (!qt4 && !form(kDateTimePrefix))
        return false;
    // Qt decodes the stream, the closing ")" with it, from its Latin-1 form.
    const int prefix = qt4 ? int(sizeof kVariantPrefix) - 1 : int(sizeof kDateTimePrefix) - 1;
    quint32 stream[kStreamBytes];
    int count = 0;
    for (int i = prefix; i < value.size() && count < kStreamBytes; ++i) {
        const ushort c = value[i].unicode();
        stream[count++] = c > 0xFF ? '?' : c;
    }
    return !plainStream(stream, count, qt4);
}

} // namespace

int firstForeignVariant(const QByteArray& bytes)
{
    const char* const text = bytes.constData();
    int found = -1;
    ini::forEachLine(bytes, [&](const ini::IniLine& line) {
        // A line that begins with "[" names a section, whatever it holds.
        if (line.equals < 0 || text[line.start] == '[')
            return true;
        // Only a value with an "@" can be one of Qt's forms; an escape may spell one.
        if (nextOf(text, line.equals + 1, line.end, '@', '\\') >= line.end)
            return true;
        forEachItem(text, line.equals + 1, line.end, [&](const QString& item) {
            if (foreignItem(item))
                found = line.equals;
            return found < 0;
        });
        return found < 0;
    });
    return found;
}
