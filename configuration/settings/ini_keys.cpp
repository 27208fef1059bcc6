/*
 * Maps the lines of an INI settings text to the keys QSettings reads from them, and maps an offset
 * back to its key. forEachSetting walks the lines that ini::forEachLine splits and tracks the
 * section each "[" line opens. For each line with a "=", it builds the key from that section and
 * the unescaped text before the "=". linesGivingKeys and keyOfLineAt are both built on that walk.
 */
#include "settings/ini_keys.h"

#include "settings/ini_line_split.h"

namespace {

// A name as Qt unescapes it: each byte a Latin-1 character but for "\" (a
// "/") and a "%" before two hex digits, or "U" and four.
QString unescapedName(const char* text, int from, int to)
{
    QString name;
    for (int i = from; i < to;) {
        const char c = text[i];
        if (c == '\\') {
            name += QLatin1Char('/');
            ++i;
            continue;
        }
        // A "%" not followed by a readable code, such as "%zz" or a "%" at the end, stays a
        // literal "%". For example, "%41" becomes the character 0x41.
        if (c == '%' && i + 1 < to) {
            const int first = text[i + 1] == 'U' ? i + 2 : i + 1;
            const int digits = text[i + 1] == 'U' ? 4 : 2;
            bool ok = false;
            const int code = first + digits <= to ? QByteArray(text + first, digits).toInt(&ok, 16) : 0;
            if (ok) {
                name += QChar(ushort(code));
                i = first + digits;
                continue;
            }
        }
        name += QLatin1Char(c);
        ++i;
    }
    return name;
}

// The name of the section a "[" line opens, with its "/": up to the line's
// first "]" (or its end), blanks at both ends aside.
QString sectionOf(const QByteArray& bytes, const ini::IniLine& line)
{
    const char* const text = bytes.constData();
    int close = bytes.indexOf(']', line.start);
    if (close < 0 || close >= line.end)
        close = line.end;
    const QByteArray name = QByteArray(text + line.start + 1, close - line.start - 1).trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    // A "[%General]" line names a section literally called General, kept apart from [General],
    // which maps to no section.
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.constData() + 1, name.size() - 1) + QLatin1Char('/');
    return unescapedName(name.constData(), 0, name.size()) + QLatin1Char('/');
}

QString keyOf(const char* text, const ini::IniLine& line, const QString& section)
{
    int end = line.equals;
    while (end > line.start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return section + unescapedName(text, line.start, end);
}

// Visits each setting line with its section and key.
template <typename Visit>
void forEachSetting(const QByteArray& bytes, Visit visit)
{
    const char* const text = bytes.constData();
    QString section;
    ini::forEachLine(bytes, [&](const ini::IniLine& line) {
        if (text[line.start] == '[') {
            section = sectionOf(bytes, line);
            return true;
        }
        if (line.equals < 0)
            return true;
        return visit(line, section, keyOf(text, line, section));
    });
}

} // namespace

QString unescapedName(const QByteArray& name)
{
    return unescapedName(name.constData(), 0, name.size());
}

QHash<QString, int> linesGivingKeys(const QByteArray& text, const QSet<QString>& keys)
{
    QHash<QString, int> lines;
    QHash<QString, QString> sections;
    forEachSetting(text, [&](const ini::IniLine& line, const QString& section, const QString& key) {
        // Lines arrive in file order, but Qt reads sections in name order. So a later line
        // replaces the recorded one unless its section sorts before it. For example, if key "a/x"
        // is given by "a\x=" in [General] and by "x=" in [a], the [a] line wins wherever it
        // stands.
        if (keys.contains(key) && (!lines.contains(key) || !(section < sections.value(key)))) {
            lines.insert(key, line.start);
            sections.insert(key, section);
        }
        return true;
    });
    return lines;
}

QString keyOfLineAt(const QByteArray& text, int at)
{
    QString found;
    forEachSetting(text, [&](const ini::IniLine& line, const QString&, const QString& name) {
        // Lines arrive in offset order, so once a line starts past `at`, no later line can hold
        // it. An offset on a section line, a comment, a line with no "=" or the gap between lines
        // gives an empty key.
        if (at < line.start)
            return false;
        if (at < line.end)
            found = name;
        return at >= line.end;
    });
    return found;
}
