/*
 * Turns catalogue bytes into CatalogueContent in two steps. load decodes the device's bytes and
 * refuses text that is too large, too deeply nested or not well formed. It then builds a DOM
 * document from that text. parse walks the document's "main" element into pages, groups, elements
 * and fidgety items. load must run before parse, because parse only reads the document that load
 * built. When load fails in its checks or while building the document, it records message, line
 * and column before throwing.
 */
#include "catalogue/xml_parser.h"

#include "catalogue/catalogue_text.h"

#include <QXmlStreamReader>

#include "exceptions/exceptions.h"

#include <QIODevice>

#include <stdexcept>

namespace {

bool isElement(const QDomNode& node, const char* name)
{
    return node.isElement() && node.toElement().tagName() == QLatin1String(name);
}

QString text(const QDomNode& node)
{
    return node.toElement().text();
}

// The name of a page or group counts only when it is the first child node.
QString leadingName(const QDomNode& node)
{
    const QDomNode first = node.firstChild();
    // A comment or any other node placed before <name> leaves the name empty.
    return isElement(first, "name") ? text(first) : QString();
}

UpdatesItem parseItem(const QDomNode& node, const char* error, bool treeFirst)
{
    // A null node throws, but a node with neither a tree nor a component child gives an item with
    // both fields empty.
    if (node.isNull())
        throw ArgumentException(error);
    UpdatesItem item;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Each matching child overwrites the previous one, so the last repeated <tree> or
        // <component> wins; other children are ignored.
        if (treeFirst && isElement(child, "tree"))
            item.tree = text(child);
        else if (isElement(child, "component"))
            item.component = text(child);
        else if (!treeFirst && isElement(child, "tree"))
            item.tree = text(child);
    }
    return item;
}

UpdatesItem parseUpdatesItem(const QDomNode& node)
{
    return parseItem(node, "Initialization parseUpdatesItem error", false);
}

UpdatesItem parseFidgetyItem(const QDomNode& node)
{
    return parseItem(node, "Initialization parseFidgetyItem error", true);
}

CatalogueElement parseOneElement(const QDomNode& node)
{
    if (node.isNull())
        throw ArgumentException("Initialization parseOneElement error");
    CatalogueElement element;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // A repeated <name> or <version> keeps the last value; each <updates> child adds one item,
        // in file order.
        if (isElement(child, "name"))
            element.name = text(child);
        else if (isElement(child, "version"))
            element.version = text(child);
        else if (isElement(child, "updates"))
            element.updates.append(parseUpdatesItem(child));
    }
    // The element's own direct tree/component make one more item, possibly empty.
    element.updates.append(parseUpdatesItem(node));
    return element;
}

QList<CatalogueElement> parseElements(const QDomNode& node)
{
    if (node.isNull())
        throw ArgumentException("Initialization parseElements error");
    QList<CatalogueElement> elements;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Only direct <element> children count; the group's <name> and anything else are skipped.
        if (isElement(child, "element"))
            elements.append(parseOneElement(child));
    }
    return elements;
}

QList<CatalogueGroup> parseGroup(const QDomNode& node)
{
    if (node.isNull())
        throw ArgumentException("Initialization parseGroup error");
    QList<CatalogueGroup> groups;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Only direct <group> children of the page are read, so elements placed straight inside a
        // page produce nothing.
        if (!isElement(child, "group"))
            continue;
        CatalogueGroup group;
        group.name = leadingName(child);
        group.elements = parseElements(child);
        groups.append(group);
    }
    return groups;
}

} // namespace

XmlParser::XmlParser() : IXmlParser()
{
}

void XmlParser::load(QIODevice* device)
{
    // The error fields are reset first so that they describe only this load.
    m_errorMessage.clear();
    m_errorLine = 0;
    m_errorColumn = 0;
    if (!device)
        throw std::runtime_error("Cannot load configuration file");
    // The whole device is read from its start, whatever position earlier reads left it at.
    device->seek(0);
    QString text;
    // Every reader below is given the very characters that the checks saw.
    if (!checkText(device->readAll(), &text) || !checkNesting(text))
        throw std::runtime_error("Cannot load configuration file");
    QXmlStreamReader reader(text);
    // The reader works on the already decoded QString, so decoding happens only once, in
    // checkText. Namespace processing is on.
    if (!m_document.setContent(&reader, true, &m_errorMessage, &m_errorLine, &m_errorColumn))
        throw std::runtime_error("Cannot load configuration file");
}

bool XmlParser::checkText(const QByteArray& bytes, QString* text)
{
    catalogue_text::Fault fault;
    // Decoding runs first, so the shape check sees only fully decoded text. The braces fill Limits
    // in field order: attributes, then nodes. A fault from either step is copied into the error
    // fields.
    if (catalogue_text::decode(bytes, text, &fault) &&
        catalogue_text::checkShape(*text, {MaxAttributes, MaxNodes}, &fault))
        return true;
    m_errorMessage = fault.message;
    m_errorLine = fault.line;
    m_errorColumn = fault.column;
    return false;
}

// The stream reader keeps its own stack and sees the depth; the document is
// then built no deeper.
bool XmlParser::checkNesting(const QString& text)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // With MaxNestingDepth at 256, the 257th element that is open at once fails here, at
            // the reader's position just after that start tag.
            if (++depth > MaxNestingDepth) {
                m_errorMessage = QStringLiteral("Nesting level too deep.");
                m_errorLine = int(reader.lineNumber());
                m_errorColumn = int(reader.columnNumber());
                return false;
            }
            break;
        case QXmlStreamReader::EndElement:
            // Only currently open elements count, so siblings do not add up: <a><b/><b/></a> peaks
            // at a depth of 2.
            --depth;
            break;
        default:
            break;
        }
    }
    // A text this reader refuses is not handed on.
    if (reader.hasError()) {
        m_errorMessage = reader.errorString();
        m_errorLine = int(reader.lineNumber());
        m_errorColumn = int(reader.columnNumber());
        return false;
    }
    return true;
}

CatalogueContent XmlParser::parse()
{
    const QDomElement root = m_document.documentElement();
    // A null document element, as left when no load has succeeded, fails this test too.
    if (root.tagName() != QLatin1String("main"))
        throw ArgumentException("Initialization XML file error");

    CatalogueContent content;
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Pages and fidgeties blocks may appear in any order and number. Their items are appended
        // in document order, and other children of main are ignored.
        if (isElement(child, "page")) {
            CataloguePage page;
            page.name = leadingName(child);
            page.groups = parseGroup(child);
            content.second.append(page);
        } else if (isElement(child, "fidgeties")) {
            for (QDomNode item = child.firstChild(); !item.isNull(); item = item.nextSibling()) {
                // Only <updates> children of a fidgeties block give items.
                if (isElement(item, "updates"))
                    content.first.append(parseFidgetyItem(item));
            }
        }
    }
    return content;
}
