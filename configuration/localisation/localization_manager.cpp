/*
 * Answers text lookups from INI files read as UTF-8. The UI file is asked first; after it comes
 * the product texts file, or, in LocalizationManager, an override products file while one is set.
 * LocalizationManager can install and remove that override at run time. FixedLocalizationManager
 * ignores override calls and reports every file as existing. Whether each file could be read is
 * decided once, in the constructors, and later lookups skip any file judged missing.
 */
#include "localisation/localization_manager.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool opensForReading(const QString& fileName)
{
    QFile file(fileName);
    // The file is opened only to test access; it closes when it goes out of scope.
    return file.open(QIODevice::ReadOnly);
}

// Whether the settings could open their file for reading. They read it when
// they are made, and that is the only time the file is opened: a file that is
// there but cannot be opened leaves an access error, a missing one is not
// opened at all. A file with faults in its text still counts as there.
bool readTheirFile(const QSettings& settings, const QString& fileName)
{
    return settings.status() != QSettings::AccessError && QFileInfo::exists(fileName);
}

QString lookupKey(const QString& key, const QString& prefix)
{
    // Example: key "Title" with prefix "Main" looks up "Main:Title"; with an empty prefix, the key
    // alone is used.
    return prefix.isEmpty() ? key : prefix + QLatin1Char(':') + key;
}

QString readText(QSettings& settings, const QString& key)
{
    // A key that is absent gives the null default.
    return settings.value(key, QString()).toString();
}

QString displayFallback(const QString& text, QString key)
{
    // Example: the untranslated key "Start_button" is shown as "Start button". Only the by-value
    // copy of the key is changed.
    return text.isEmpty() ? key.replace(QLatin1Char('_'), QLatin1Char(' '), Qt::CaseSensitive) : text;
}

void useUtf8(QSettings& settings)
{
    settings.setIniCodec("UTF-8");
}

} // namespace

void ILocalizationManager::retranslate()
{
    emit languageChanged();
}

// The missing flags are computed from settings members that were built earlier in this list, so
// those members must stay declared before the flags.
LocalizationManager::LocalizationManager(LocalizationManagerParameters parameters)
    : m_uiFileName(parameters.uiFile),
      m_uiSettings(parameters.uiFile, QSettings::IniFormat),
      m_productsFileName(parameters.productsFile),
      m_productsSettings(parameters.productsFile, QSettings::IniFormat),
      m_uiFileMissing(!readTheirFile(m_uiSettings, parameters.uiFile)),
      m_productsFileMissing(!readTheirFile(m_productsSettings, parameters.productsFile))
{
    useUtf8(m_uiSettings);
    useUtf8(m_productsSettings);
    // The derived class declares the signal again; keep both in step.
    connect(static_cast<ILocalizationManager*>(this), &ILocalizationManager::languageChanged, this,
            &LocalizationManager::languageChanged);
}

LocalizationManager::~LocalizationManager() = default;

QString LocalizationManager::language()
{
    if (m_uiFileMissing)
        return QString();
    const QString value = readText(m_uiSettings, QStringLiteral("Localization"));
    // A UI file with no Localization key gives an empty but non-null string, whereas a missing UI
    // file gives a null one, so callers can tell the two cases apart with isNull.
    return value.isNull() ? QString::fromLatin1("") : value;
}

QString LocalizationManager::text(QString key, QString prefix)
{
    const QString fullKey = lookupKey(key, prefix);
    QString result;
    if (!m_uiFileMissing)
        result = readText(m_uiSettings, fullKey);
    // Only an empty UI answer falls through, so a non-empty value in the UI file takes precedence
    // over products texts.
    if (result.isEmpty()) {
        // While an override is installed the shipped products file is not consulted.
        if (m_overrideSettings)
            result = readText(*m_overrideSettings, fullKey);
        else if (!m_productsFileMissing)
            result = readText(m_productsSettings, fullKey);
    }
    return result;
}

QString LocalizationManager::displayText(QString key, QString prefix)
{
    return displayFallback(text(key, prefix), key);
}

bool LocalizationManager::fileExists(const QString& fileName)
{
    return opensForReading(fileName);
}

void LocalizationManager::setProductsOverrideFile(const QString& fileName)
{
    m_overrideFileName = fileName;
    // The new settings replace any earlier override, whose object is freed by the move assignment.
    // A file that does not exist is still accepted and simply yields empty lookups.
    auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    useUtf8(*settings);
    m_overrideSettings = std::move(settings);
}

bool LocalizationManager::clearProductsOverride()
{
    // Returns whether an override was in force; afterwards, the shipped products file answers
    // again, subject to its missing flag.
    const bool hadOverride = m_overrideSettings != nullptr;
    m_overrideFileName = QString();
    m_overrideSettings.reset();
    return hadOverride;
}

FixedLocalizationManager::FixedLocalizationManager(LocalizationManagerParameters parameters)
    : m_uiFileName(parameters.uiFile),
      m_uiSettings(parameters.uiFile, QSettings::IniFormat),
      m_productsFileName(parameters.productsFile),
      m_productsSettings(parameters.productsFile, QSettings::IniFormat),
      m_uiFilePresent(readTheirFile(m_uiSettings, parameters.uiFile)),
      m_productsFilePresent(readTheirFile(m_productsSettings, parameters.productsFile))
{
    useUtf8(m_uiSettings);
    useUtf8(m_productsSettings);
    connect(static_cast<ILocalizationManager*>(this), &ILocalizationManager::languageChanged, this,
            &FixedLocalizationManager::languageChanged);
}

QString FixedLocalizationManager::language()
{
    if (!m_uiFilePresent)
        return QString();
    const QString value = readText(m_uiSettings, QStringLiteral("Localization"));
    return value.isNull() ? QString::fromLatin1("") : value;
}

QString FixedLocalizationManager::text(QString key, QString prefix)
{
    const QString fullKey = lookupKey(key, prefix);
    QString result;
    if (m_uiFilePresent)
        result = readText(m_uiSettings, fullKey);
    // Unlike LocalizationManager, this class never consults an override file.
    if (result.isEmpty() && m_productsFilePresent)
        result = readText(m_productsSettings, fullKey);
    return result;
}

QString FixedLocalizationManager::displayText(QString key, QString prefix)
{
    return displayFallback(text(key, prefix), key);
}

bool FixedLocalizationManager::fileExists(const QString&)
{
    // Every name counts as existing, whether or not the file opens.
    return true;
}

void FixedLocalizationManager::setProductsOverrideFile(const QString&)
{
}

bool FixedLocalizationManager::clearProductsOverride()
{
    return false;
}
