#pragma once

#include <QByteArray>

// The settings file's lines as QSettings' INI reader takes them, which is not
// always as they are written: it skips a UTF-8 byte-order mark at the start,
// takes a line that begins with ";" as a comment, ends a line at a ";" outside
// quotes (the rest is a comment), and runs a line on over the line end after
// a "\" or inside quotes. Each gives an offset into the text, or -1.

// The first line end that the reader takes inside quotes: a quote left open
// runs its value on over the lines after it, which are lost to it.
int firstQuotedLineEnd(const QByteArray& text);

// Where the first line starts that is neither a setting (a "=" outside
// quotes), a section (a "[" with a "]"), nor a comment. Qt reports such a file
// as badly formed and leaves the line out of any file it writes.
int firstLineNotASetting(const QByteArray& text);
