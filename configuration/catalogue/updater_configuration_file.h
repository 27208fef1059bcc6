#pragma once

#include "catalogue/catalogue_records.h"

#include <QObject>
#include <QString>

// The component catalogue file of the run.
class IUpdaterConfigurationFile : public QObject
{
    Q_OBJECT
public:
    IUpdaterConfigurationFile() : QObject(nullptr) {}

    // A file that does not open reads as an empty catalogue; parse errors pass on.
    virtual CatalogueContent readCatalogue() = 0;
    virtual QList<CataloguePage> readPages() = 0;
    // Never throws.
    virtual bool validate(const QString& fileName) = 0;
    virtual void setOverrideFileName(const QString& fileName) = 0;
    // True when an override was in force.
    virtual bool clearOverride() = 0;
};

// "updater.xml"; a self-update may point it at a delivered replacement.
class UpdaterConfigurationFile : public IUpdaterConfigurationFile
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit UpdaterConfigurationFile(QString fileName);

    CatalogueContent readCatalogue() override;
    QList<CataloguePage> readPages() override;
    bool validate(const QString& fileName) override;
    void setOverrideFileName(const QString& fileName) override;
    bool clearOverride() override;

    QString fileName() const { return m_fileName; }
    QString overrideFileName() const { return m_overrideFileName; }

private:
    const QString m_fileName;
    QString m_overrideFileName;
};

// "updater_fixed.xml": never redirected.
class FixedUpdaterConfigurationFile : public IUpdaterConfigurationFile
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit FixedUpdaterConfigurationFile(QString fileName);

    CatalogueContent readCatalogue() override;
    QList<CataloguePage> readPages() override;
    bool validate(const QString& fileName) override;
    void setOverrideFileName(const QString& fileName) override;
    bool clearOverride() override;

private:
    const QString m_fileName;
};

// Reads a catalogue file; a file that does not open gives an empty catalogue.
CatalogueContent readCatalogueFile(const QString& fileName);
