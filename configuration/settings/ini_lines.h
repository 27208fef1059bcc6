#pragma once

#include <QByteArray>

// The settings file's lines as QSettings' INI reader takes them, which is not
// always as they are written: it skips a UTF-8 byte-order mark at the start,
// takes a line that begins with ";" as a comment, ends a line at a ";" outside
// quotes (the rest is a comment), and runs a line on over the line end after
// a "\" or inside quotes. Each gives an offset into the text, or -1.

// A line Qt reads otherwise than it stands, and what makes it so.
struct LineReadOtherwise
{
    int at = -1;               // an offset into that line
    const char* what = nullptr;  // "a ..." for "the file holds a ... in its line N"
};

// The first line whose value Qt would read otherwise than it stands between
// its "=" and its line end: blanks at either end and one pair of quotes
// around the whole of it aside, and a "\" read as the escapes Qt writes are
// read (a line Qt runs on over its end, a value it cuts short, splits into a
// list or drops a character of, bytes that are not UTF-8). What Qt's writer
// writes is always read as it stands.
LineReadOtherwise firstLineReadOtherwise(const QByteArray& text);

// Where the first line starts that is neither a setting (a "=" outside
// quotes), a section (a "[" with a "]"), nor a comment. Qt reports such a file
// as badly formed and leaves the line out of any file it writes.
int firstLineNotASetting(const QByteArray& text);
