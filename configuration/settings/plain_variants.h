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
// that Qt reads as geometry are refused as well.
//
// Each line is read as Qt's INI reader reads it: split into lines, its value
// into items, unescaped and decoded from UTF-8 run by run, and each item taken
// for one of Qt's forms only where Qt takes it so (it ends with ")", and a
// geometry form has its count of numbers). Gives the offset of the "=" of the
// first line with such a value, or -1.
int firstForeignVariant(const QByteArray& text);
