#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class IDefaultSettings;
class ReadCopy;
struct WrittenBackOtherwise;
class IUpdaterConfigurationModel;

// Reads and writes settings groups in the INI file "updater.ini".
class IConfigurationFileManager : public QObject
{
    Q_OBJECT
public:
    IConfigurationFileManager() : QObject(nullptr) {}

    virtual void saveSettings(QObject* settings, const QString& fileName) = 0;
    // A key missing from the file takes the same key of defaults, when given.
    virtual void loadSettings(QObject* settings, const QString& fileName, QObject* defaults) = 0;
    virtual QString fileName() const = 0;

    void loadModel(IUpdaterConfigurationModel* model, const QString& fileName, IDefaultSettings* defaults);
    void saveModel(IUpdaterConfigurationModel* model, const QString& fileName);
};

class ConfigurationFileManager : public IConfigurationFileManager
{
    Q_OBJECT
public:
    // "updater.ini" next to the executable.
    Q_INVOKABLE ConfigurationFileManager();
    // "updater.ini" in the given folder.
    explicit ConfigurationFileManager(const QString& directory);

    // The file holds the proxy credentials: a save never adds permissions. A new file
    // gets 0600; an existing one keeps its mode without the bits for others.
    // An empty name stands for this manager's own "updater.ini", so a first-run save
    // made with fileName() creates the file where the next start looks for it.
    // The file is replaced whole (a new file, synced, renamed over it); a save that
    // cannot be made throws IOException naming the file and the reason, and leaves
    // the file as it was. A save that would change no value a load of the file gives
    // (a key it lacks giving its default) writes nothing.
    void saveSettings(QObject* settings, const QString& fileName) override;
    // A file that is there but cannot be read, that holds a value a setting
    // cannot take, or one that a save would write back so that the next load
    // refuses it or reads it otherwise, throws IOException naming it; the
    // settings stay as they were.
    void loadSettings(QObject* settings, const QString& fileName, QObject* defaults) override;
    // The canonical path of "updater.ini"; empty while that file does not exist.
    QString fileName() const override;

private:
    using Failure = void (*)(const QString& fileName, const QString& reason);

    QString fileOrDefault(const QString& fileName) const;
    // Qt's reading of the bytes read from the file: the copy of the last ones
    // while they are the same; `fail` tells where none can be made.
    std::shared_ptr<const ReadCopy> copyOf(const QString& fileName, const QByteArray& stored, Failure fail);

    QString m_defaultPath;
    std::shared_ptr<const ReadCopy> m_copy;
    // What a save of the copy's bytes would write back otherwise, once judged.
    std::shared_ptr<const WrittenBackOtherwise> m_written;
};
