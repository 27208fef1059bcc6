/*
 * Declares the lookup of interface and product texts by key, behind an interface with two
 * implementations. Both implementations keep one QSettings for the interface file and one for the
 * products file, each with a flag for whether that file was found. LocalizationManager also keeps
 * an override file name and its own QSettings, set through setProductsOverrideFile and dropped
 * through clearProductsOverride. UpdatableConfigManager calls fileExists to vet a products file,
 * then these two methods to switch to it or back.
 */
#pragma once

#include "localisation/localization_manager_parameters.h"

#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>

// Interface and product texts looked up by key in UTF-8 INI files.
class ILocalizationManager : public QObject
{
    Q_OBJECT
public:
    ILocalizationManager() : QObject(nullptr) {}

    virtual QString language() = 0;
    virtual QString text(QString key, QString prefix) = 0;
    virtual QString displayText(QString key, QString prefix) = 0;
    virtual bool isUiFilePresent() = 0;
    virtual void retranslate();
    virtual bool fileExists(const QString& fileName) = 0;
    virtual void setProductsOverrideFile(const QString& fileName) = 0;
    // True when an override was installed.
    virtual bool clearProductsOverride() = 0;

signals:
    void languageChanged();
};

// The ordinary installation; a self-update may replace the products texts for the run.
class LocalizationManager : public ILocalizationManager
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit LocalizationManager(LocalizationManagerParameters localizationManagerParameters);
    ~LocalizationManager() override;

    QString language() override;
    QString text(QString key, QString prefix) override;
    QString displayText(QString key, QString prefix) override;
    // Reports the inverse of the missing-file flag, so a true flag here means the interface texts
    // are absent.
    bool isUiFilePresent() override { return !m_uiFileMissing; }
    // Used by UpdatableConfigManager::checkFiles as the whole test of a candidate products file.
    bool fileExists(const QString& fileName) override;
    void setProductsOverrideFile(const QString& fileName) override;
    // Its result decides, with the catalogue's, whether restoreDefaults emits
    // configVersionChanged.
    bool clearProductsOverride() override;

signals:
    void languageChanged();

private:
    QString m_uiFileName;
    QSettings m_uiSettings;
    QString m_productsFileName;
    QSettings m_productsSettings;
    QString m_overrideFileName;
    // Owned by this manager and kept together with m_overrideFileName.
    std::unique_ptr<QSettings> m_overrideSettings;
    bool m_uiFileMissing;
    bool m_productsFileMissing;
};

// The fixed installation: the products texts are never redirected.
class FixedLocalizationManager : public ILocalizationManager
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit FixedLocalizationManager(LocalizationManagerParameters localizationManagerParameters);

    QString language() override;
    QString text(QString key, QString prefix) override;
    QString displayText(QString key, QString prefix) override;
    bool isUiFilePresent() override { return m_uiFilePresent; }
    bool fileExists(const QString& fileName) override;
    void setProductsOverrideFile(const QString& fileName) override;
    bool clearProductsOverride() override;

signals:
    void languageChanged();

private:
    QString m_uiFileName;
    QSettings m_uiSettings;
    QString m_productsFileName;
    QSettings m_productsSettings;
    bool m_uiFilePresent;
    bool m_productsFilePresent;
};
