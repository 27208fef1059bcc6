#include "settings/written_back.h"

#include "bindable/bindable_object.h"
#include "settings/ini_keys.h"
#include "settings/ini_lines.h"
#include "settings/plain_variants.h"
#include "settings/read_copy.h"
#include "settings/setting_limits.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// What a setting of `type` holds after a load gives it `given`.
QVariant heldAs(int type, const QVariant& given)
{
    switch (type) {
    case QMetaType::Bool:
        return QVariant(convertVariant<bool>(given));
    case QMetaType::Int:
        return QVariant(convertVariant<int>(given));
    case QMetaType::QString:
        return QVariant(convertVariant<QString>(given));
    case QMetaType::QTime:
        return QVariant(convertVariant<QTime>(given));
    case QMetaType::QDateTime:
        return QVariant(convertVariant<QDateTime>(given));
    default:
        return QVariant();
    }
}

// A group that no key of the file lies in, for the settings as a save of
// them writes them.
QString groupAside(const QStringList& keys)
{
    for (int n = 0;; ++n) {
        const QString group = QStringLiteral("WrittenBack%1/").arg(n);
        bool free = true;
        for (const QString& key : keys)
            free = free && !key.startsWith(group);
        if (free)
            return group;
    }
}

// Qt tells no reason for a file it could not write; room is the usual one.
// Looked up while what was written stands.
QString folderTrouble(const QString& fileName)
{
    struct statvfs folder;
    if (::statvfs(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(), &folder) == 0) {
        if (folder.f_flag & ST_RDONLY)
            return QString::fromLocal8Bit(std::strerror(EROFS));
        if ((::geteuid() == 0 ? folder.f_bfree : folder.f_bavail) == 0)
            return QString::fromLocal8Bit(std::strerror(ENOSPC));
    }
    return QStringLiteral("the system refused to write it");
}

// Whether two readings of a settings file give the same keys and values.
bool readAlike(const QSettings& one, const QSettings& other)
{
    const QStringList keys = other.allKeys();
    if (one.allKeys() != keys)
        return false;
    for (const QString& key : keys) {
        // As text: a number that is no number is equal to nothing.
        const QVariant mine = one.value(key);
        const QVariant theirs = other.value(key);
        if (mine.userType() != theirs.userType() || mine.toString() != theirs.toString())
            return false;
    }
    return true;
}

} // namespace

LineReadOtherwise firstLineRefused(const QByteArray& text)
{
    const LineReadOtherwise misread = firstLineReadOtherwise(text);
    if (misread.what)
        return misread;
    const int foreign = firstForeignVariant(text);
    return foreign >= 0 ? LineReadOtherwise{foreign, "a value that is not a plain setting"} : LineReadOtherwise{};
}

bool givesHeld(const QVariant& given, const QVariant& held)
{
    const QVariant read = heldAs(held.userType(), given);
    return read.isValid() && read == held;
}

QtRewrite rewriteByQt(const QString& scratch, const QByteArray& body, const QSettings& reading,
                      const std::function<void(QSettings&)>& set)
{
    QtRewrite rewrite;
    {
        QFile out(scratch);
        if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size() || !out.flush()) {
            rewrite.reason = out.errorString();
            return rewrite;
        }
    }
    {
        QSettings file(scratch, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        // Every value is read now, the whole file parsed, as UTF-8.
        if (!readAlike(file, reading)) {
            rewrite.outcome = QtRewrite::NotReadAlike;
            return rewrite;
        }
        file.setIniCodec(static_cast<QTextCodec*>(nullptr));
        set(file);
        file.sync();
        rewrite.badlyFormed = file.status() == QSettings::FormatError;
        if (file.status() == QSettings::AccessError) {
            rewrite.reason = folderTrouble(scratch);
            return rewrite;
        }
    }
    QFile written(scratch);
    if (!written.open(QIODevice::ReadOnly)) {
        rewrite.reason = written.errorString();
        return rewrite;
    }
    rewrite.text = written.readAll();
    if (written.error() != QFileDevice::NoError) {
        rewrite.reason = written.errorString();
        rewrite.text.clear();
        return rewrite;
    }
    rewrite.outcome = QtRewrite::Written;
    return rewrite;
}

int SettingTypes::typeOf(const QString& key) const
{
    const auto known = keys.constFind(key);
    if (known != keys.constEnd())
        return *known;
    return !openGroup.isEmpty() && key.startsWith(openGroup) ? openGroupType : QMetaType::UnknownType;
}

QStringList scratchPlaces(const QString& fileFolder)
{
    // Qt gives no temporary folder where TMPDIR names none that exists.
    const QString temporary = QDir::tempPath();
    QStringList places;
    const QString first = temporary == QLatin1String("/tmp") ? QString() : temporary;
    for (const QString& place : {first, QStringLiteral("/dev/shm"), QStringLiteral("/tmp"), fileFolder}) {
        if (QDir::isAbsolutePath(place) && !places.contains(place))
            places.append(place);
    }
    return places;
}

WrittenBackOtherwise firstWrittenBackOtherwise(const QByteArray& text, const QSettings& reading,
                                               const SettingTypes& settings, const QStringList& places)
{
    WrittenBackOtherwise found;
    const QStringList keys = reading.allKeys();
    // The settings a load takes from the file, and what each then holds; those
    // a load refuses are left to it.
    struct Setting
    {
        QString key;
        QVariant held;
    };
    std::vector<Setting> taken;
    QSet<QString> judged;
    for (const QStringList& listed : {QStringList(settings.keys.keys()), keys}) {
        for (const QString& key : listed) {
            const int type = settings.typeOf(key);
            if (type == QMetaType::UnknownType || judged.contains(key) || !reading.contains(key))
                continue;
            judged.insert(key);
            const QVariant given = reading.value(key);
            if (refusedStoredValue(key, given).isEmpty())
                taken.push_back({key, heldAs(type, given)});
        }
    }
    const QString aside = groupAside(keys);

    // The settings' own forms go under keys of their own, so that the file's
    // values are written as they were read. One key aside at least makes Qt
    // write: it writes nothing for a save of nothing.
    const auto set = [&](QSettings& file) {
        file.setValue(aside + QStringLiteral("written"), true);
        for (size_t i = 0; i < taken.size(); ++i)
            file.setValue(aside + QString::number(i), taken[i].held);
    };
    // A place without room, or one that cannot be written, gives way to the next.
    QtRewrite rewrite;
    QStringList tried;
    for (const QString& parent : places) {
        QTemporaryDir folder(QDir(parent).filePath(QStringLiteral("larkspan-settings-XXXXXX")));
        if (!folder.isValid()) {
            tried.append(parent + QStringLiteral(": ") + folder.errorString());
            continue;
        }
        const QString scratch = folder.filePath(QStringLiteral("updater.ini"));
        rewrite = rewriteByQt(scratch, text, reading, set);
        if (rewrite.outcome == QtRewrite::Written)
            break;
        tried.append(scratch + QStringLiteral(": ") +
                     (rewrite.outcome == QtRewrite::NotReadAlike ? QStringLiteral("it could not be read back")
                                                                  : rewrite.reason));
    }
    int error = 0;
    const std::shared_ptr<const ReadCopy> copy =
        rewrite.outcome == QtRewrite::Written ? ReadCopy::make(rewrite.text, &error) : nullptr;
    if (error)
        tried.append(QStringLiteral("a copy in memory: ") + QString::fromLocal8Bit(std::strerror(error)));
    if (!copy) {
        found.trouble = tried.isEmpty() ? QStringLiteral("no place") : tried.join(QStringLiteral("; "));
        return found;
    }
    found.checked = true;
    const QSettings& back = copy->reading();

    // What the next load would refuse or read otherwise; the first by its line.
    QSet<QString> otherwise;
    bool refusedUnnamed = false;
    const LineReadOtherwise refused = firstLineRefused(rewrite.text);
    if (refused.what) {
        QString key = keyOfLineAt(rewrite.text, refused.at);
        bool ok = false;
        const qulonglong index = key.startsWith(aside) ? key.mid(aside.size()).toULongLong(&ok) : 0;
        if (ok && index < taken.size())
            key = taken[index].key;
        refusedUnnamed = key.isEmpty();
        if (!refusedUnnamed)
            otherwise.insert(key);
    }
    // Every key is read back under its own name: Qt writes some names so that
    // they read back as another, or as none.
    QStringList backKeys = back.allKeys();
    backKeys.erase(std::remove_if(backKeys.begin(), backKeys.end(),
                                  [&aside](const QString& key) { return key.startsWith(aside); }),
                   backKeys.end());
    if (backKeys != keys) {
        const QSet<QString> before(keys.begin(), keys.end());
        const QSet<QString> after(backKeys.begin(), backKeys.end());
        otherwise += before - after;
        if (otherwise.isEmpty())
            otherwise += after - before;
    }
    // Each setting is read as it was, and as it held it, by its own rule too.
    for (size_t i = 0; i < taken.size(); ++i) {
        const QString& key = taken[i].key;
        const QVariant asRead = back.value(key);
        const QVariant asHeld = back.value(aside + QString::number(i));
        if (!givesHeld(asRead, taken[i].held) || !givesHeld(asHeld, taken[i].held) ||
            !refusedStoredValue(key, asRead).isEmpty() || !refusedStoredValue(key, asHeld).isEmpty())
            otherwise.insert(key);
    }
    found.found = refusedUnnamed || !otherwise.isEmpty();
    if (otherwise.isEmpty())
        return found;
    // A key no line gives (one that only Qt's rewrite makes) is named by itself.
    found.key = *std::min_element(otherwise.begin(), otherwise.end());
    const QHash<QString, int> lines = linesGivingKeys(text, otherwise);
    for (auto line = lines.cbegin(); line != lines.cend(); ++line) {
        if (found.at < 0 || line.value() < found.at || (line.value() == found.at && line.key() < found.key)) {
            found.at = line.value();
            found.key = line.key();
        }
    }
    return found;
}
