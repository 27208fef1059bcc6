#include "catalogue/catalogue_text.h"

#include <QTextCodec>
#include <QXmlStreamReader>

namespace catalogue_text {

namespace {

void place(const QString& text, int at, Fault* fault)
{
    int line = 1;
    int lineStart = 0;
    for (int i = 0; i < at; ++i) {
        if (text.at(i) == QLatin1Char('\n')) {
            ++line;
            lineStart = i + 1;
        }
    }
    fault->line = line;
    fault->column = at - lineStart + 1;
}

bool refuse(Fault* fault, const QString& message, const QString& text = QString(), int at = -1)
{
    fault->message = message;
    if (at >= 0)
        place(text, at, fault);
    return false;
}

// A character that may start an element's name: a start tag is '<' and one of these.
bool startsName(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

} // namespace

bool decode(const QByteArray& bytes, QString* text, Fault* fault)
{
    QTextCodec* codec = QTextCodec::codecForUtfText(bytes, nullptr);
    if (!codec) {
        // The first token is the document's start, with the declaration when there is one.
        QXmlStreamReader prolog(bytes);
        prolog.readNext();
        const QString declared = prolog.documentEncoding().toString();
        codec = QTextCodec::codecForName(declared.isEmpty() ? QByteArray("UTF-8") : declared.toLatin1());
        if (!codec)
            return refuse(fault, QStringLiteral("Encoding %1 is unsupported").arg(declared));
    }
    QTextCodec::ConverterState state;
    *text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return refuse(fault, QStringLiteral("Encountered incorrectly encoded content."));
    return true;
}

bool checkShape(const QString& text, const Limits& limits, Fault* fault)
{
    for (const char* declaration : {"<!ENTITY", "<!ATTLIST"}) {
        const int at = text.indexOf(QLatin1String(declaration));
        if (at >= 0)
            return refuse(fault, QStringLiteral("Entity and attribute list declarations are not read."), text, at);
    }
    const QChar* const begin = text.constData();
    const QChar* const end = begin + text.size();
    int nodes = 0;
    int attributes = 0;
    for (const QChar* p = begin; p < end; ++p) {
        if (*p != QLatin1Char('<') || (p + 1 < end && p[1] == QLatin1Char('/')))
            continue;
        // A node, or text that only looks like one (inside a comment, say),
        // which is counted too.
        const int at = int(p - begin);
        if (++nodes > limits.nodes)
            return refuse(fault, QStringLiteral("Too many nodes in the document."), text, at);
        if (p + 1 == end || !startsName(p[1]))
            continue;
        // A start tag: its attributes each hold one '=' outside quotes and lie
        // before its first '>' outside quotes; no value holds a '<', and where
        // one does the reader stops there.
        QChar quote;
        for (++p; p < end && *p != QLatin1Char('<'); ++p) {
            if (!quote.isNull()) {
                if (*p == quote)
                    quote = QChar();
            } else if (*p == QLatin1Char('"') || *p == QLatin1Char('\'')) {
                quote = *p;
            } else if (*p == QLatin1Char('>')) {
                break;
            } else if (*p == QLatin1Char('=') && ++attributes > limits.attributes) {
                return refuse(fault, QStringLiteral("Too many attributes in the document."), text, at);
            }
        }
        --p; // the '<' that ended the tag may start the next node
    }
    return true;
}

} // namespace catalogue_text
