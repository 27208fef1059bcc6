#pragma once

#include <QByteArray>

// Qt reads a "@Variant(...)" value of a settings file as an object of whatever
// kind its first four bytes name, and for a list it reserves the stored count
// before reading a single item: a damaged or planted value can ask for more
// memory than there is, and some of Qt's paths then end the program. The
// settings only ever store plain values (numbers, texts, dates and times), so a
// file in which any value could be read as another kind is refused before Qt
// sees it.
//
// Looks at every place where a value or a list item can start (after "=" or
// ","), unescaping as Qt's reader does (a "\" at a line end joins the next
// line); an escape that cannot be told apart from one that spells "@Variant("
// counts against the file.
bool holdsOnlyPlainVariants(const QByteArray& text);
