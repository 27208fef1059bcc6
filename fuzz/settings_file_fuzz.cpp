// The settings file ("updater.ini") on any bytes: loaded into a whole model
// with its defaults and, where that load takes it, saved as the programs save
// it (the console's agreement answer saves its group alone and Qt rewrites the
// rest as it read it; the window writes every setting as it holds it) and
// loaded again after each save, which must take it and give every setting as
// the first load did. A save may be refused only for a line Qt cannot read as
// a setting. The line rule the refusals rest on is held to Qt's own reader of
// the same bytes: in a file it takes, Qt reads every setting as its line
// stands, its own "@" forms as it writes them, and an object it decodes as one
// of a kind the settings may hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QVariant>

#include "exceptions/exceptions.h"
#include "settings/configuration_file_manager.h"
#include "testing/temp_folder.h"
#include "tests/setting_kinds.h"
#include "settings/default_settings.h"
#include "settings/ini_keys.h"
#include "settings/ini_lines.h"
#include "settings/plain_variants.h"
#include "settings/updater_configuration_model.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray trimmedOfBlanks(const QByteArray& text) {
  int from = 0;
  int to = text.size();
  while (from < to && isBlank(text[from])) ++from;
  while (to > from && isBlank(text[to - 1])) --to;
  return text.mid(from, to - from);
}

// A section or key name Qt may read otherwise than it is written: it cuts a
// line at ";", counts "=" inside quotes for none, unescapes "%" and "\\", and
// looks a key up with its "/" made one.
bool unknowableName(const QByteArray& name) {
  return name.contains(';') || name.contains('"') || name.contains('%') || name.contains('\\') ||
         name.contains('/');
}

int digitOf(char c, int base) {
  int d = 99;
  if (c >= '0' && c <= '9') d = c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
  return d < base ? d : -1;
}

// The escapes of a value as a C programmer reads them; text between them as
// UTF-8, in the runs Qt decodes one at a time.
QString unescaped(const QByteArray& value) {
  QString out;
  int run = 0;
  const auto flush = [&](int end) { out += QString::fromUtf8(value.constData() + run, end - run); };
  static const char named[] = "a\ab\bf\fn\nr\rt\tv\v\"\"''\\\\??";
  for (int i = 0; i < value.size();) {
    if (value[i] == ',') {
      flush(i);
      run = ++i;
      out += QLatin1Char(',');
      continue;
    }
    if (value[i] != '\\' || i + 1 >= value.size()) {
      ++i;
      continue;
    }
    flush(i);
    const char e = value[i + 1];
    i += 2;
    const char* name = e ? std::strchr(named, e) : nullptr;
    if (name && (name - named) % 2 == 0) {
      out += QLatin1Char(name[1]);
    } else {
      const int base = e == 'x' ? 16 : 8;
      uint code = base == 8 ? uint(e - '0') : 0;
      for (int d; i < value.size() && (d = digitOf(value[i], base)) >= 0; ++i) code = code * base + uint(d);
      out += QChar(ushort(code));
    }
    run = i;
  }
  flush(value.size());
  return out;
}

// Every setting as its line stands: the text between "=" and the line end,
// blanks at its ends and quotes around the whole of it aside. A later line of
// a key wins, as in Qt; a value Qt reads as one of its forms is left out. Where
// a name could be read otherwise than it stands, nothing is given.
QMap<QString, QString> asTheyStand(QByteArray text) {
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  text.replace('\r', '\n');
  QMap<QString, QString> settings;
  QString section;
  for (const QByteArray& raw : text.split('\n')) {
    const QByteArray line = trimmedOfBlanks(raw);
    if (line.isEmpty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Qt takes the name up to the first "]", or the rest of the line.
      const int close = line.indexOf(']');
      const QByteArray header = close < 0 ? line : line.left(close);
      const QByteArray name = header.mid(1).trimmed();
      if (unknowableName(header) || name.isEmpty()) return {};
      section = name.compare("general", Qt::CaseInsensitive) == 0
                    ? QString()
                    : QString::fromLatin1(name.constData(), name.size()) + QLatin1Char('/');
      continue;
    }
    const int equals = line.indexOf('=');
    if (equals < 0) continue;
    const QByteArray key = trimmedOfBlanks(line.left(equals));
    if (key.contains(';')) continue;  // Qt's line ends before its "="
    if (unknowableName(key)) return {};
    if (key.isEmpty()) continue;
    QByteArray value = trimmedOfBlanks(line.mid(equals + 1));
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    settings.insert(section + QString::fromLatin1(key.constData(), key.size()), unescaped(value));
  }
  return settings;
}

// Whether Qt's reading of a value reads it as it stands: text as text, Qt's
// own forms as Qt writes them ("@@" for an "@", "@String(...)",
// "@ByteArray(...)", "@Invalid()"), and what Qt decodes ("@Variant(...)",
// "@DateTime(...)") as an object of a kind a setting may hold, a date-time in
// no time zone. Qt reads "@Rect(", "@Size(" and "@Point(" as geometry where
// their numbers fit, which no file that is taken holds: such a value is text.
bool readAsItStands(const QVariant& read, const QString& stands) {
  const auto text = [&read](const QString& expected) {
    return read.userType() == QMetaType::QString && read.toString() == expected;
  };
  const auto form = [&stands](const char* name) { return stands.startsWith(QLatin1String(name)); };
  if (!stands.startsWith(QLatin1Char('@'))) return text(stands);
  if (stands.endsWith(QLatin1Char(')'))) {
    if (form("@String(")) return text(stands.mid(8, stands.size() - 9));
    if (form("@ByteArray("))
      return read.userType() == QMetaType::QByteArray &&
             read.toByteArray() == stands.mid(11, stands.size() - 12).toLatin1();
    const bool zoned = read.userType() == QMetaType::QDateTime && read.toDateTime().timeSpec() == Qt::TimeZone;
    if (form("@Variant(") || form("@DateTime(")) return !read.isValid() || (settingKind(read.userType()) && !zoned);
    if (stands == QLatin1String("@Invalid()")) return !read.isValid();
  }
  return text(form("@@") ? stands.mid(1) : stands);
}

// Qt finds a line it cannot read exactly where the scanner does (Qt takes a
// byte-order mark for such a line, so its copy goes without one). In a file
// the line rule takes, Qt reads each setting as its line stands.
// Qt reads every value of the file as it parses it: only a file of plain
// values is given to it.
void compareWithQt(const QString& folder, const QByteArray& text) {
  if (firstForeignVariant(text) >= 0) return;
  // Qt keeps what it read of a file by its name, size and time: each copy
  // gets a time of its own. One name keeps Qt's cache of files from growing,
  // which would look like a leak after every input.
  static qint64 count = 0;
  const QString copy = QDir(folder).filePath(QStringLiteral("copy.ini"));
  const QByteArray unmarked = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
  {
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    out.write(unmarked);
    if (!out.flush() || !out.setFileTime(QDateTime::fromSecsSinceEpoch(++count), QFileDevice::FileModificationTime))
      std::abort();
  }
  {
    QSettings file(copy, QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    file.allKeys();
    // A second mark would be the copy's first, which Qt skips too.
    const bool twoMarks = unmarked.startsWith("\xEF\xBB\xBF");
    if (!twoMarks && (file.status() == QSettings::FormatError) != (firstLineNotASetting(text) >= 0)) std::abort();
    // Every key Qt reads is found in a line that holds it, where the refusals look for it.
    const QStringList keys = file.allKeys();
    if (!twoMarks) {
      const QHash<QString, int> lines = linesGivingKeys(unmarked, QSet<QString>(keys.begin(), keys.end()));
      for (const QString& key : keys)
        if (!lines.contains(key) || keyOfLineAt(unmarked, lines.value(key)) != key) std::abort();
    }
    // Whatever the line rule says, Qt reads no object of a kind a setting is
    // never read from, nor geometry, in a file the kinds rule takes.
    for (const QString& key : keys) {
      const QVariant read = file.value(key);
      const QVariantList items = read.userType() == QMetaType::QVariantList ? read.toList() : QVariantList{read};
      for (const QVariant& item : items) {
        const int kind = item.userType();
        const bool zoned = kind == QMetaType::QDateTime && item.toDateTime().timeSpec() == Qt::TimeZone;
        if (kind != QMetaType::UnknownType && kind != QMetaType::QStringList && (!settingKind(kind) || zoned))
          std::abort();
      }
    }
    if (!firstLineReadOtherwise(text).what) {
      const QMap<QString, QString> stands = asTheyStand(text);
      for (auto it = stands.cbegin(); it != stands.cend(); ++it)
        if (!readAsItStands(file.value(it.key()), it.value())) std::abort();
    }
  }
}

// A save as the programs make it; false for a refusal, which may be only for a
// line that is not a setting.
bool savedOrAbort(const std::function<void()>& save) {
  try {
    save();
  } catch (const IOException& e) {
    if (!std::strstr(e.what(), "not a setting")) std::abort();
    return false;
  }
  return true;
}

// A start after a save: it takes the file and reads every setting as `before` holds it.
void loadAlikeOrAbort(ConfigurationFileManager& manager, const QString& file, UpdaterConfigurationModel& before,
                      UpdaterConfigurationModel& again) {
  again.componentSettings()->addComponent("KAV", "g", "p");
  DefaultSettings defaults;
  try {
    manager.loadModel(&again, file, &defaults);
  } catch (const IOException&) {
    std::abort();  // a save left a file the next start refuses
  }
  if (!again.equals(&before)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const larkspan_testing::TempFolder temp("settings_fuzz_");
  static const QString folder = QString::fromLocal8Bit(temp.Path().c_str());
  ConfigurationFileManager manager(folder);
  const QString file = QDir(folder).filePath(QStringLiteral("updater.ini"));
  {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    out.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  compareWithQt(folder, QByteArray(reinterpret_cast<const char*>(data), int(size)));
  UpdaterConfigurationModel model;
  model.componentSettings()->addComponent("KAV", "g", "p");
  DefaultSettings defaults;
  try {
    manager.loadModel(&model, file, &defaults);
  } catch (const IOException&) {
    // A file with a value that cannot be read is refused, as the programs report it.
    return 0;
  }
  // A save that was refused changed nothing: the next start reads the value before it.
  BindableBool* const agreed = model.agreementSettings()->agreedWithVesk();
  agreed->setValue(!agreed->value());
  if (!savedOrAbort([&] { manager.saveSettings(model.agreementSettings(), file); })) agreed->setValue(!agreed->value());
  UpdaterConfigurationModel second;
  loadAlikeOrAbort(manager, file, model, second);
  BindableInteger* const timeout = second.connectionSettings()->timeoutConnection();
  timeout->setValue(timeout->value() + 1);
  if (!savedOrAbort([&] { manager.saveModel(&second, file); })) timeout->setValue(timeout->value() - 1);
  UpdaterConfigurationModel third;
  loadAlikeOrAbort(manager, file, second, third);
  return 0;
}
