#include "settings/configuration_file_manager.h"

#include "bindable/bindable_object.h"
#include "exceptions/exceptions.h"
#include "settings/default_settings.h"
#include "settings/plain_variants.h"
#include "settings/settings_object_utils.h"
#include "settings/updater_configuration_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const settingsFileName = "updater.ini";

template <typename Visit>
void forEachBindable(QObject* settings, Visit visit)
{
    const QString section = objectClassName(settings) + QLatin1Char('/');
    const QStringList names = objectPropertyNames(settings);
    for (const QString& name : names) {
        // The read goes through the READ accessor, so the UpdatesFolder rule applies here.
        BindableObject* value = BindableObject::fromVariant(settings->property(name.toLatin1().constData()));
        if (value)
            visit(section + name, name, value);
    }
}

// A first save creates the file owner-only before QSettings writes it.
bool createPrivateFile(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The mode an existing file keeps: its own without the bits for others.
bool modeToKeep(const QString& fileName, mode_t& mode)
{
    struct stat info;
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return false;
    mode = mode_t(info.st_mode & 07777 & ~S_IRWXO);
    return true;
}

const char* const passwordKey = "ConnectionSettings/PasswordProxyServer";

// Whether the file will hold a password after saving `settings` into it.
bool holdsPassword(QObject* settings, const QString& fileName)
{
    bool saved = false;
    forEachBindable(settings, [&saved](const QString& key, const QString&, BindableObject* value) {
        if (key == QLatin1String(passwordKey) && !value->constVariant().toString().isEmpty())
            saved = true;
    });
    if (saved)
        return true;
    struct stat info;
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return false;
    return !QSettings(fileName, QSettings::IniFormat).value(QLatin1String(passwordKey)).toString().isEmpty();
}

// A file Qt must not read (see plain_variants.h) is reported and left as it is.
void checkReadable(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;  // nothing to read: the settings keep their values
    if (!holdsOnlyPlainVariants(file.readAll()))
        throw IOException("The settings file " + QFile::encodeName(fileName).toStdString() +
                          " holds a value that is not a plain setting; it is left as it is and not read");
}

// Should a value still ask Qt's reader for more memory than there is, it fails
// with bad_alloc; the file is reported and left as it is.
[[noreturn]] void unreadable(const QString& fileName)
{
    throw IOException("The settings file " + QFile::encodeName(fileName).toStdString() +
                      " holds a value that cannot be read; it is left as it is");
}

void setMode(const QString& fileName, mode_t mode)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat info;
    if (::stat(path.constData(), &info) == 0 && (info.st_mode & 07777) != mode)
        ::chmod(path.constData(), mode);
}

} // namespace

void IConfigurationFileManager::loadModel(IUpdaterConfigurationModel* model, const QString& fileName,
                                          IDefaultSettings* defaults)
{
    loadSettings(model->componentSettings(), fileName, nullptr);
    loadSettings(model->shedulerSettings(), fileName, defaults ? defaults->shedulerSettings() : nullptr);
    loadSettings(model->additionalSettings(), fileName, defaults ? defaults->additionalSettings() : nullptr);
    loadSettings(model->reportSettings(), fileName, defaults ? defaults->reportSettings() : nullptr);
    loadSettings(model->connectionSettings(), fileName, defaults ? defaults->connectionSettings() : nullptr);
    loadSettings(model->directoriesSettings(), fileName, defaults ? defaults->directoriesSettings() : nullptr);
    loadSettings(model->updatesSourceSettings(), fileName,
                 defaults ? defaults->updatesSourceSettings() : nullptr);
    loadSettings(model->downloadingSettings(), fileName, nullptr);
    loadSettings(model->sdkSettings(), fileName, defaults ? defaults->sdkSettings() : nullptr);
    loadSettings(model->agreementSettings(), fileName, nullptr);
}

void IConfigurationFileManager::saveModel(IUpdaterConfigurationModel* model, const QString& fileName)
{
    const IUpdaterConfigurationModel* m = model;
    // The groups are only read; the property system wants non-const objects.
    saveSettings(const_cast<ComponentSettings*>(m->componentSettings()), fileName);
    saveSettings(const_cast<ShedulerSettings*>(m->shedulerSettings()), fileName);
    saveSettings(const_cast<AdditionalSettings*>(m->additionalSettings()), fileName);
    saveSettings(const_cast<ReportSettings*>(m->reportSettings()), fileName);
    saveSettings(const_cast<ConnectionSettings*>(m->connectionSettings()), fileName);
    saveSettings(const_cast<DirectoriesSettings*>(m->directoriesSettings()), fileName);
    saveSettings(const_cast<UpdatesSourceSettings*>(m->updatesSourceSettings()), fileName);
    saveSettings(const_cast<DownloadingSettings*>(m->downloadingSettings()), fileName);
    saveSettings(const_cast<SdkSettings*>(m->sdkSettings()), fileName);
    saveSettings(const_cast<AgreementSettings*>(m->agreementSettings()), fileName);
}

ConfigurationFileManager::ConfigurationFileManager()
    : ConfigurationFileManager(QCoreApplication::applicationDirPath())
{
}

ConfigurationFileManager::ConfigurationFileManager(const QString& directory)
    : m_defaultPath(QFileInfo(QDir(directory), QString::fromLatin1(settingsFileName)).absoluteFilePath())
{
}

QString ConfigurationFileManager::fileName() const
{
    const QFileInfo info(m_defaultPath);
    return info.exists() ? info.canonicalFilePath() : QString();
}

QString ConfigurationFileManager::fileOrDefault(const QString& fileName) const
{
    return fileName.isEmpty() ? m_defaultPath : fileName;
}

void ConfigurationFileManager::saveSettings(QObject* settings, const QString& requestedName)
{
    if (!settings)
        return;
    const QString fileName = fileOrDefault(requestedName);
    // Saving reads the file's other keys back first.
    checkReadable(fileName);
    try {
        // Set before the write too: the atomic replace copies the mode of the file it replaces,
        // so the new content is never readable by others, not even for a moment. Set again
        // after it, since the replace may add the owner's write bit.
        mode_t mode = S_IRUSR | S_IWUSR;
        const bool knownMode = !fileName.isEmpty() && (createPrivateFile(fileName) || modeToKeep(fileName, mode));
        // A file with the proxy password is for its owner alone.
        if (knownMode && holdsPassword(settings, fileName))
            mode &= S_IRUSR | S_IWUSR;
        if (knownMode)
            setMode(fileName, mode);
        {
            QSettings file(fileName, QSettings::IniFormat);
            // Never fall back to rewriting the file in place: a failed save must leave it whole.
            file.setAtomicSyncRequired(true);
            forEachBindable(settings, [&file](const QString& key, const QString&, BindableObject* value) {
                file.setValue(key, value->constVariant());
            });
            file.sync();
        }
        if (knownMode)
            setMode(fileName, mode);
    } catch (const std::bad_alloc&) {
        unreadable(fileName);
    }
}

void ConfigurationFileManager::loadSettings(QObject* settings, const QString& requestedName, QObject* defaults)
{
    if (!settings)
        return;
    const QString fileName = fileOrDefault(requestedName);
    checkReadable(fileName);
    QSettings file(fileName, QSettings::IniFormat);
    forEachBindable(settings, [&](const QString& key, const QString& name, BindableObject* value) {
        QVariant stored;
        bool present = false;
        try {
            present = file.contains(key);
            if (present)
                stored = file.value(key, QVariant());
        } catch (const std::bad_alloc&) {
            unreadable(fileName);
        }
        if (present) {
            value->setValue(stored);
            return;
        }
        if (!defaults)
            return;
        const BindableObject* fallback =
            BindableObject::fromVariant(defaults->property(name.toLatin1().constData()));
        if (fallback)
            value->setValue(fallback->constVariant());
    });
}
