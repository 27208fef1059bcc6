#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// The keys of the settings file as QSettings' INI reader reads them: a line's
// key is its section's name and "/" (nothing in [General]) followed by the
// text before its "=" (blanks at its end aside), "%XX" and "%UXXXX" read as
// the characters they stand for and "\" as "/". Of several lines with one key
// Qt keeps the one it parses last, reading the whole file: sections in the
// order of their names, [General] first, each one's lines as they stand.

// A section's or key's name as Qt reads it.
QString unescapedName(const QByteArray& name);

// For each of `keys` (as Qt lists them), the offset of the line whose value
// Qt's reading of the whole text gives it; keys no line gives are left out.
QHash<QString, int> linesGivingKeys(const QByteArray& text, const QSet<QString>& keys);

// The key of the setting in the line that holds offset `at`; empty where that
// line is none.
QString keyOfLineAt(const QByteArray& text, int at);
