#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "settings/ini_lines.h"

class QSettings;

// The first line of `text` that the file's checks refuse: one Qt reads
// otherwise than it stands (see ini_lines.h), or one with a value of a kind no
// setting holds (see plain_variants.h).
LineReadOtherwise firstLineRefused(const QByteArray& text);

// Whether a load of `given` gives a setting held as `held`: each value class
// converts what it is given to its own type.
bool givesHeld(const QVariant& given, const QVariant& held);

// Qt's rewrite of a settings file, as every save makes it: `body` (the file
// without a byte-order mark) written into the new file `scratch`, read by Qt
// as UTF-8, given what `set` sets, and written back whole by Qt in its own
// form, without a codec (every character past ASCII as an escape: Qt's UTF-8
// writer takes a character past 16 bits apart).
struct QtRewrite
{
    enum Outcome { Written, NotReadAlike, NotWritten };
    Outcome outcome = NotWritten;
    // A line Qt could not read as a setting, which it left out.
    bool badlyFormed = false;
    QByteArray text;
    QString reason;  // why it was not written, the system's reason where there is one
};
// Qt reads the scratch from the disk: the rewrite counts only where that
// reading is `reading`'s (NotReadAlike otherwise), since a read cut short
// would lose the keys after it.
QtRewrite rewriteByQt(const QString& scratch, const QByteArray& body, const QSettings& reading,
                      const std::function<void(QSettings&)>& set);

// The settings a save writes: each key ("Group/Name") with the type of its
// value, and the group whose every other key is a setting of one type (the
// component selections).
struct SettingTypes
{
    QHash<QString, int> keys;
    QString openGroup;  // with its "/"
    int openGroupType = 0;

    int typeOf(const QString& key) const;
};

// Where a save would write a value of the file back so that the next load
// refuses it or reads it otherwise.
struct WrittenBackOtherwise
{
    bool found = false;
    int at = -1;   // an offset into the line of `text` that gives it; -1 where none does
    QString key;   // its key, where it has one
    // Whether the rewrite was made and read back; where it was not, each place
    // tried and why it failed there.
    bool checked = false;
    QString trouble;
};

// The folders a rewrite may be made in, in the order they are tried: the one
// TMPDIR names where it names a folder other than /tmp, /dev/shm (in memory:
// Qt syncs what it writes, at every start), /tmp, and `fileFolder`, the
// settings file's own, where a save writes its copy anyway. Never the current
// folder, however TMPDIR is set.
QStringList scratchPlaces(const QString& fileFolder);

// Every save rewrites the whole file in Qt's own form: each value of the file
// as Qt read it (`reading`, of `text`), and each setting it saves as the
// setting holds what a load gave it. Makes such a rewrite, with both forms of
// every setting, in a folder of its own in the first of `places` where one can
// be made and written, and reads it back: each value must pass the file's
// checks (the line rule and the kinds Qt may read), and each setting must be
// read by the load as it was, or not at all where it was not. Gives the first
// value that is not.
WrittenBackOtherwise firstWrittenBackOtherwise(const QByteArray& text, const QSettings& reading,
                                               const SettingTypes& settings, const QStringList& places);
