#pragma once

#include "catalogue/catalogue_records.h"

#include <QDomDocument>
#include <QObject>

class QIODevice;

class IXmlParser : public QObject
{
    Q_OBJECT
public:
    IXmlParser() : QObject(nullptr) {}

    // Throws std::runtime_error "Cannot load configuration file" on malformed XML.
    virtual void load(QIODevice* device) = 0;
    // Throws ArgumentException for a document element other than "main".
    virtual CatalogueContent parse() = 0;
};

// Parser of the component catalogue file.
class XmlParser : public IXmlParser
{
    Q_OBJECT
public:
    Q_INVOKABLE XmlParser();

    void load(QIODevice* device) override;
    CatalogueContent parse() override;

    // Catalogues past these are refused as malformed: a real one nests a few
    // levels, holds some thousands of nodes and no attributes at all. The
    // document reader takes some hundred bytes for each node or attribute, and
    // the readers' time grows with the square of an element's attributes and
    // with namespace declarations times elements; the loader's grows with the
    // square of the components, each of which becomes a dynamic property.
    static constexpr int MaxNestingDepth = 256;
    static constexpr int MaxAttributes = 256; // in the whole document
    static constexpr int MaxNodes = 1 << 16;

    QString errorMessage() const { return m_errorMessage; }
    int errorLine() const { return m_errorLine; }
    int errorColumn() const { return m_errorColumn; }

private:
    bool checkText(const QByteArray& bytes, QString* text);
    bool checkNesting(const QString& text);

    QDomDocument m_document;
    QString m_errorMessage;
    int m_errorLine = 0;
    int m_errorColumn = 0;
};
