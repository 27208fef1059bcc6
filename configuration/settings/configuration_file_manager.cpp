#include "settings/configuration_file_manager.h"

#include "bindable/bindable_object.h"
#include "exceptions/exceptions.h"
#include "settings/default_settings.h"
#include "settings/ini_keys.h"
#include "settings/ini_lines.h"
#include "settings/plain_variants.h"
#include "settings/read_copy.h"
#include "settings/setting_limits.h"
#include "settings/settings_object_utils.h"
#include "settings/updater_configuration_model.h"
#include "settings/written_back.h"
#include "yla/util/file_replace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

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

std::string nameOf(const QString& fileName)
{
    return QFile::encodeName(fileName).toStdString();
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void cannotRead(const QString& fileName, const QString& reason)
{
    throw IOException("The settings file " + nameOf(fileName) + " cannot be read: " + reason.toStdString());
}

// The file is left as it was; the caller's values are what was not stored.
[[noreturn]] void cannotWrite(const QString& fileName, const QString& reason)
{
    throw IOException("The settings file " + nameOf(fileName) + " cannot be written: " + reason.toStdString());
}

// What the file holds; empty only when there is no file. A file that is there
// but cannot be read is never taken for an empty one.
QByteArray storedBytes(const QString& fileName)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return QByteArray();
        cannotRead(fileName, systemReason(errno));
    }
    QByteArray bytes;
    // Read into room of the file's size: grown as it is read, the text would be
    // copied again and again, and could take up to twice its size.
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size < std::numeric_limits<int>::max())
        bytes.reserve(int(info.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            cannotRead(fileName, systemReason(error));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<int>(n));
    }
    ::close(fd);
    return bytes;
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

const char* const byteOrderMark = "\xEF\xBB\xBF";

// The file's text as Qt reads it and a save writes it: Qt takes a byte-order
// mark for a line of [General] it cannot read, so it is given the text
// without the mark, which a save puts back.
QByteArray withoutMark(const QByteArray& stored)
{
    return stored.startsWith(byteOrderMark) ? stored.mid(3) : stored;
}

bool endsLine(char c)
{
    return c == '\n' || c == '\r';
}

// Whether the text before a line's "=" names the proxy password, in any case,
// read as Qt reads keys ("%XX" and "%UXXXX" as the characters they stand for).
bool namesPassword(const QByteArray& key)
{
    return unescapedName(key).toLower().contains(QLatin1String("passwordproxyserver"));
}

// At most 80 bytes of a line, cut where a character begins; control characters
// (an escape sequence would steer the terminal) shown as "\xNN".
QString quoted(const QByteArray& line)
{
    int cut = qMin(line.size(), 80);
    for (int back = 0; cut < line.size() && back < 3 && (uchar(line[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    QString shown;
    for (const QChar c : QString::fromUtf8(line.left(cut))) {
        if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// "its line N ("...")" for the line of the file that holds offset `at`, split
// as Qt splits lines: at "\n", "\r\n" or a lone "\r".
QString lineAt(const QByteArray& text, int at)
{
    const char* const bytes = text.constData();
    if (at > 0 && at < text.size() && bytes[at] == '\n' && bytes[at - 1] == '\r')
        --at;
    int start = at;
    while (start > 0 && !endsLine(bytes[start - 1]))
        --start;
    int end = at;
    while (end < text.size() && !endsLine(bytes[end]))
        ++end;
    int number = 1;
    for (int i = 0; i < start; ++i)
        number += bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'));
    QByteArray line = text.mid(start, end - start);
    if (start == 0 && line.startsWith(byteOrderMark))
        line.remove(0, 3);
    // The proxy password is never shown, the line it is refused by least of all.
    const int equals = line.indexOf('=');
    if (equals >= 0 && namesPassword(line.left(equals)))
        line = line.left(equals + 1) + "(hidden)";
    return QStringLiteral("its line %1 (\"%2\")").arg(number).arg(quoted(line.trimmed()));
}

// A file Qt must not read (see plain_variants.h) is reported and left as it is.
// So is one with a line Qt would read otherwise than it stands (see
// ini_lines.h): a quote left open or a "\" at a line end runs a value on over
// the lines after it, which are lost to it, and a save would write the
// misreading back.
void checkPlain(const QString& fileName, const QByteArray& bytes)
{
    const LineReadOtherwise refused = firstLineRefused(bytes);
    if (refused.what)
        throw IOException("The settings file " + nameOf(fileName) + " holds " + refused.what + " in " +
                          lineAt(bytes, refused.at).toStdString() + "; it is left as it is and not read");
}

// Should a value still ask Qt's reader for more memory than there is, it fails
// with bad_alloc; the file is reported and left as it is.
[[noreturn]] void unreadable(const QString& fileName)
{
    throw IOException("The settings file " + nameOf(fileName) + " holds a value that cannot be read; it is left as it is");
}

// The group of `defaults` whose values a load gives the keys the file lacks:
// none for the component selections, the downloads and the agreements, which
// keep the values they have.
QObject* defaultGroupOf(IDefaultSettings* defaults, const QObject* group)
{
    if (!defaults)
        return nullptr;
    if (qobject_cast<const ShedulerSettings*>(group))
        return defaults->shedulerSettings();
    if (qobject_cast<const AdditionalSettings*>(group))
        return defaults->additionalSettings();
    if (qobject_cast<const ReportSettings*>(group))
        return defaults->reportSettings();
    if (qobject_cast<const ConnectionSettings*>(group))
        return defaults->connectionSettings();
    if (qobject_cast<const DirectoriesSettings*>(group))
        return defaults->directoriesSettings();
    if (qobject_cast<const UpdatesSourceSettings*>(group))
        return defaults->updatesSourceSettings();
    if (qobject_cast<const SdkSettings*>(group))
        return defaults->sdkSettings();
    return nullptr;
}

// Every setting of the model with the type of its value: the properties of
// its ten groups, and a component selection for any other key of
// ComponentSettings.
const SettingTypes& settingTypes()
{
    static const SettingTypes types = [] {
        SettingTypes all;
        UpdaterConfigurationModel model;
        const QObject* const groups[] = {model.componentSettings(),  model.shedulerSettings(),
                                         model.additionalSettings(), model.reportSettings(),
                                         model.connectionSettings(), model.directoriesSettings(),
                                         model.updatesSourceSettings(), model.downloadingSettings(),
                                         model.sdkSettings(),        model.agreementSettings()};
        for (const QObject* group : groups) {
            const auto add = [&all](const QString& key, const QString&, BindableObject* value) {
                all.keys.insert(key, value->constVariant().userType());
            };
            forEachBindable(const_cast<QObject*>(group), add);
        }
        all.openGroup = objectClassName(model.componentSettings()) + QLatin1Char('/');
        all.openGroupType = QMetaType::Bool;
        return all;
    }();
    return types;
}

// Whether a load of the file gives every value of `settings` as it is, a key the
// file lacks its default: a save would then change nothing.
bool holdsAll(QObject* settings, const ReadCopy& stored, bool& holdsPassword)
{
    const QSettings& file = stored.reading();
    DefaultSettings defaults;
    QObject* const fallbacks = defaultGroupOf(&defaults, settings);
    bool same = true;
    forEachBindable(settings, [&](const QString& key, const QString& name, BindableObject* value) {
        if (!same)
            return;
        if (file.contains(key)) {
            same = givesHeld(file.value(key), value->constVariant());
            return;
        }
        const BindableObject* fallback =
            fallbacks ? BindableObject::fromVariant(fallbacks->property(name.toLatin1().constData())) : nullptr;
        same = fallback && givesHeld(fallback->constVariant(), value->constVariant());
    });
    holdsPassword = !file.value(QLatin1String(passwordKey)).toString().isEmpty();
    return same;
}

// The file holds the proxy credentials: a save never adds permissions. A new file
// is its owner's; an existing one keeps its mode without the bits for others, and
// with the proxy password it is for its owner alone.
mode_t modeAfterSave(const QString& fileName, bool holdsPassword)
{
    mode_t mode = S_IRUSR | S_IWUSR;
    modeToKeep(fileName, mode);
    if (holdsPassword)
        mode &= S_IRUSR | S_IWUSR;
    return mode;
}

// A file with a value that a save would write back so that the next start
// refuses it or reads it otherwise is refused at the load, by its line.
void refuseWrittenBackOtherwise(const QString& fileName, const QByteArray& stored, const WrittenBackOtherwise& judged)
{
    if (!judged.checked)
        cannotRead(fileName, QStringLiteral("it could not be checked in ") + judged.trouble);
    if (!judged.found)
        return;
    const QString where = judged.at >= 0 ? lineAt(stored, judged.at)
                          : judged.key.isEmpty() ? QStringLiteral("a line")
                                                 : QStringLiteral("its key \"%1\"").arg(judged.key);
    throw IOException("The settings file " + nameOf(fileName) +
                      " holds a value that a save would write back otherwise in " + where.toStdString() +
                      "; it is left as it is and not read");
}

// Qt reports a file with a line it cannot read as a setting, a section or a
// ";" comment as badly formed, and would write the file without it: the first
// such line, for the user to mend. Qt's writer keeps no comments either.
QString lineNotASetting(const QByteArray& text)
{
    const int at = firstLineNotASetting(text);
    if (at < 0)
        return QStringLiteral("it holds a line that is not a setting");
    return lineAt(text, at) + QStringLiteral(" is not a setting; remove it, or begin it with \";\" (a save keeps "
                                             "no comments, so the line goes at the next save)");
}

// The file's text with the settings' values set, in Qt's INI form: Qt writes it
// into a scratch copy of the file beside it, which is read back and removed.
// Keys no property names stay as they are.
// Qt takes a UTF-8 byte-order mark for a line it cannot read, and writes the
// file without it: the copy goes without the mark, and the mark is put back.
QByteArray mergedText(QObject* settings, const QString& fileName, const QByteArray& stored, const ReadCopy& copy,
                      bool& holdsPassword)
{
    const bool marked = stored.startsWith(byteOrderMark);
    const QByteArray body = withoutMark(stored);
    QTemporaryFile scratch(fileName + QStringLiteral(".XXXXXX"));
    if (!scratch.open())
        cannotWrite(fileName, scratch.errorString());
    scratch.close();
    const QtRewrite merged = rewriteByQt(scratch.fileName(), body, copy.reading(), [&](QSettings& file) {
        forEachBindable(settings, [&file](const QString& key, const QString&, BindableObject* value) {
            file.setValue(key, value->constVariant());
        });
        holdsPassword = !file.value(QLatin1String(passwordKey)).toString().isEmpty();
    });
    if (merged.outcome == QtRewrite::NotReadAlike)
        cannotWrite(fileName, QStringLiteral("its copy beside it could not be read back"));
    if (merged.outcome == QtRewrite::Written && merged.badlyFormed)
        cannotWrite(fileName, lineNotASetting(stored));
    if (merged.outcome != QtRewrite::Written)
        cannotWrite(fileName, merged.reason);
    return marked ? byteOrderMark + merged.text : merged.text;
}

// QSettings keeps the files it has read and takes one as unchanged while its
// size and its time of change to the millisecond are; file times move in
// clock ticks of several. The new file's time is set past the old one's so
// that a read after this replace never gets the text before it.
void followOldTime(int fd, const QString& fileName)
{
    struct stat before;
    struct stat after;
    if (::stat(QFile::encodeName(fileName).constData(), &before) != 0 || ::fstat(fd, &after) != 0)
        return;
    const auto milliseconds = [](const timespec& t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    const qint64 old = milliseconds(before.st_mtim);
    if (milliseconds(after.st_mtim) > old)
        return;
    const qint64 next = old + 1;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(next / 1000);
    times[1].tv_nsec = long(next % 1000) * 1000000;
    ::futimens(fd, times);
}

// Replaces the file whole: a new file beside it, written, synced and renamed
// over it. Any failure leaves the file as it was.
void replaceFile(const QString& fileName, const QByteArray& text, mode_t mode)
{
    yla::FileReplacement replacement(nameOf(fileName));
    if (!replacement.Error() && ::fchmod(replacement.Fd(), mode) != 0)
        cannotWrite(fileName, systemReason(errno));
    if (replacement.Write(text.constData(), std::size_t(text.size()))) {
        followOldTime(replacement.Fd(), fileName);
        replacement.Commit();
    }
    if (replacement.Error())
        cannotWrite(fileName, systemReason(replacement.Error()));
}

} // namespace

void IConfigurationFileManager::loadModel(IUpdaterConfigurationModel* model, const QString& fileName,
                                          IDefaultSettings* defaults)
{
    const auto load = [&](QObject* group) { loadSettings(group, fileName, defaultGroupOf(defaults, group)); };
    load(model->componentSettings());
    load(model->shedulerSettings());
    load(model->additionalSettings());
    load(model->reportSettings());
    load(model->connectionSettings());
    load(model->directoriesSettings());
    load(model->updatesSourceSettings());
    load(model->downloadingSettings());
    load(model->sdkSettings());
    load(model->agreementSettings());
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

std::shared_ptr<const ReadCopy> ConfigurationFileManager::copyOf(const QString& fileName, const QByteArray& stored,
                                                                 Failure fail)
{
    const QByteArray body = withoutMark(stored);
    // The ten groups of a model each read the file: Qt reads it once.
    if (!m_copy || !m_copy->holds(body)) {
        m_copy.reset();
        m_written.reset();
        int error = 0;
        m_copy = ReadCopy::make(body, &error);
        if (!m_copy)
            fail(fileName, systemReason(error));
    }
    return m_copy;
}

void ConfigurationFileManager::saveSettings(QObject* settings, const QString& requestedName)
{
    if (!settings)
        return;
    QString fileName = fileOrDefault(requestedName);
    // A link is followed: the replace renames over the file it names, not the link.
    const QFileInfo existing(fileName);
    if (existing.exists())
        fileName = existing.canonicalFilePath();
    // Saving reads the file's other keys back first.
    const QByteArray stored = storedBytes(fileName);
    checkPlain(fileName, stored);
    try {
        const std::shared_ptr<const ReadCopy> copy = copyOf(fileName, stored, cannotWrite);
        bool holdsPassword = false;
        // A save that would change no value a load of the file gives writes nothing,
        // so a file that cannot be written fails no save that changes nothing. Its mode is still
        // brought to what a save leaves, where the system lets it.
        if (existing.exists() && holdsAll(settings, *copy, holdsPassword)) {
            const QByteArray path = QFile::encodeName(fileName);
            const mode_t mode = modeAfterSave(fileName, holdsPassword);
            struct stat info;
            if (::stat(path.constData(), &info) == 0 && (info.st_mode & 07777) != mode)
                ::chmod(path.constData(), mode);
            return;
        }
        // A file its owner made read-only stays as it is.
        if (existing.exists() && ::access(QFile::encodeName(fileName).constData(), W_OK) != 0)
            cannotWrite(fileName, systemReason(errno));
        const QByteArray text = mergedText(settings, fileName, stored, *copy, holdsPassword);
        replaceFile(fileName, text, modeAfterSave(fileName, holdsPassword));
    } catch (const std::bad_alloc&) {
        unreadable(fileName);
    }
}

void ConfigurationFileManager::loadSettings(QObject* settings, const QString& requestedName, QObject* defaults)
{
    if (!settings)
        return;
    const QString fileName = fileOrDefault(requestedName);
    const QByteArray stored = storedBytes(fileName);
    checkPlain(fileName, stored);
    std::shared_ptr<const ReadCopy> copy;
    try {
        copy = copyOf(fileName, stored, cannotRead);
        // Judged once for the bytes the loads share.
        if (!m_written) {
            const QByteArray body = withoutMark(stored);
            WrittenBackOtherwise judged = firstWrittenBackOtherwise(
                body, copy->reading(), settingTypes(), scratchPlaces(QFileInfo(fileName).absolutePath()));
            if (judged.at >= 0)
                judged.at += stored.size() - body.size();
            m_written = std::make_shared<const WrittenBackOtherwise>(judged);
        }
    } catch (const std::bad_alloc&) {
        unreadable(fileName);
    }
    refuseWrittenBackOtherwise(fileName, stored, *m_written);
    const QSettings& file = copy->reading();
    // Every stored value is read and checked before any is taken: a refused one
    // leaves the settings as they were.
    struct Stored
    {
        BindableObject* value;
        QString name;
        bool present;
        QVariant stored;
    };
    std::vector<Stored> values;
    forEachBindable(settings, [&](const QString& key, const QString& name, BindableObject* value) {
        Stored read{value, name, false, QVariant()};
        try {
            read.present = file.contains(key);
            if (read.present)
                read.stored = file.value(key, QVariant());
        } catch (const std::bad_alloc&) {
            unreadable(fileName);
        }
        const QString refused = read.present ? refusedStoredValue(key, read.stored) : QString();
        if (!refused.isEmpty())
            throw IOException("The settings file " + nameOf(fileName) + " holds " + refused.toStdString() +
                              "; it is left as it is and not read");
        values.push_back(read);
    });
    for (const Stored& read : values) {
        if (read.present) {
            read.value->setValue(read.stored);
            continue;
        }
        if (!defaults)
            continue;
        const BindableObject* fallback =
            BindableObject::fromVariant(defaults->property(read.name.toLatin1().constData()));
        if (fallback)
            read.value->setValue(fallback->constVariant());
    }
}
