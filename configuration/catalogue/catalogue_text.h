#pragma once

#include <QByteArray>
#include <QString>

// What is learned of a catalogue's text before an XML reader runs on it.
namespace catalogue_text {

// How far a text may go before it is refused unread.
struct Limits
{
    int attributes; // of the whole document, namespace declarations included
    int nodes;      // elements, comments, processing instructions and the like
};

// Why a text is refused, and where (1-based; 0 when it has no place).
struct Fault
{
    QString message;
    int line = 0;
    int column = 0;
};

// The characters of the file as Qt's XML readers would decode them: by its
// byte order mark, else by the encoding its declaration names, else as UTF-8.
// False with the fault for an encoding Qt lacks or bytes that do not decode.
bool decode(const QByteArray& bytes, QString* text, Fault* fault);

// Counts, in time linear in the text, what a reader of it would make: never
// fewer attributes, or nodes that start with '<', than the reader (text nodes
// lie between those, so they are bounded too). A document that declares
// entities or attribute lists is refused, since the reader would make from
// them what no count of the text shows. False with the fault at the first
// node past a limit.
bool checkShape(const QString& text, const Limits& limits, Fault* fault);

} // namespace catalogue_text
