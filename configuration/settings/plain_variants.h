#pragma once

#include <QByteArray>

// Qt reads a "@Variant(...)" or "@DateTime(...)" value of a settings file as an
// object of whatever kind its first bytes name, and for a list it reserves
// the stored count before reading a single item: a damaged or planted value can
// ask for more memory than there is, and some of Qt's paths then end the
// program. The settings only ever store plain values (numbers, texts, dates and
// times), so a file in which any value could be read as another kind is
// refused before Qt sees it, the kind judged as Qt's reader finds it in each
// form's own layout. So is a "@DateTime(" date-time kept otherwise than in
// local time, in UTC or at an offset from it: for one in a time zone Qt opens
// the file the zone's name names, and one it takes for such without a zone
// ends the program when Qt writes it back. "@Rect(", "@Size(" and "@Point("
// (Qt's geometry) are refused as well.
//
// Looks at every place where a value or a list item can start (after "=" or
// ","), unescaping as Qt's reader does (a "\" at a line end joins the next
// line); an escape that cannot be told apart from one that spells a form
// counts against the file. Gives the offset of the "=" or "," that begins the
// first such value, or -1.
int firstForeignVariant(const QByteArray& text);
