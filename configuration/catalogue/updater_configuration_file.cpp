/*
 * Reads a catalogue file into parsed content through XmlParser, in two variants. One can be
 * redirected to another file by setOverrideFileName until clearOverride is called. The other
 * always reads its own file, ignores override calls, and accepts any file in validate.
 */
#include "catalogue/updater_configuration_file.h"

#include "catalogue/xml_parser.h"

#include <QFile>

CatalogueContent readCatalogueFile(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be opened gives empty content, but exceptions thrown by load or parse
    // reach the caller.
    if (!file.open(QIODevice::ReadOnly))
        return CatalogueContent();
    XmlParser parser;
    parser.load(&file);
    return parser.parse();
}

UpdaterConfigurationFile::UpdaterConfigurationFile(QString fileName) : m_fileName(std::move(fileName))
{
}

CatalogueContent UpdaterConfigurationFile::readCatalogue()
{
    // While an override is set, it replaces the constructor's file for every read.
    return readCatalogueFile(m_overrideFileName.isEmpty() ? m_fileName : m_overrideFileName);
}

QList<CataloguePage> UpdaterConfigurationFile::readPages()
{
    return readCatalogue().second;
}

bool UpdaterConfigurationFile::validate(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Both the text checks in load and the document-element check in parse must pass. Any
    // exception either one throws becomes false.
    try {
        XmlParser parser;
        parser.load(&file);
        parser.parse();
        return true;
    } catch (...) {
        return false;
    }
}

void UpdaterConfigurationFile::setOverrideFileName(const QString& fileName)
{
    m_overrideFileName = fileName;
}

bool UpdaterConfigurationFile::clearOverride()
{
    const bool wasSet = !m_overrideFileName.isEmpty();
    m_overrideFileName = QString();
    return wasSet;
}

FixedUpdaterConfigurationFile::FixedUpdaterConfigurationFile(QString fileName)
    : m_fileName(std::move(fileName))
{
}

CatalogueContent FixedUpdaterConfigurationFile::readCatalogue()
{
    return readCatalogueFile(m_fileName);
}

QList<CataloguePage> FixedUpdaterConfigurationFile::readPages()
{
    return readCatalogue().second;
}

bool FixedUpdaterConfigurationFile::validate(const QString&)
{
    return true;
}

void FixedUpdaterConfigurationFile::setOverrideFileName(const QString&)
{
}

bool FixedUpdaterConfigurationFile::clearOverride()
{
    return false;
}
