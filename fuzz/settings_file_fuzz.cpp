// The settings file ("updater.ini") on any bytes: loaded into a whole model
// with its defaults, saved back and loaded again. The line scanner the
// refusals rest on is held to Qt's own reader of the same bytes.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>

#include "exceptions/exceptions.h"
#include "settings/configuration_file_manager.h"
#include "testing/temp_folder.h"
#include "settings/default_settings.h"
#include "settings/ini_lines.h"
#include "settings/plain_variants.h"
#include "settings/updater_configuration_model.h"

namespace {

bool holdsLineEnd(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Qt finds a line it cannot read exactly where the scanner does (Qt takes a
// byte-order mark for such a line, so its copy goes without one). Where no
// escape can make a line end, a key or value that holds one came through a
// quote left open, which the scanner must have found. Qt reads every value of
// the file as it parses it: only a file of plain values is given to it.
void compareWithQt(const QString& folder, const QByteArray& text) {
  if (!holdsOnlyPlainVariants(text)) return;
  // A new name each time: Qt keeps what it read of a file by its name, size and time.
  static int count = 0;
  const QString copy = QDir(folder).filePath(QStringLiteral("copy%1.ini").arg(++count));
  {
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    out.write(text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text);
  }
  {
    QSettings file(copy, QSettings::IniFormat);
    const QStringList keys = file.allKeys();
    if ((file.status() == QSettings::FormatError) != (firstLineNotASetting(text) >= 0)) std::abort();
    if (!text.contains('\\') && !text.contains('%') && firstQuotedLineEnd(text) < 0) {
      for (const QString& key : keys) {
        if (holdsLineEnd(key) || holdsLineEnd(file.value(key).toStringList().join(QLatin1Char(','))))
          std::abort();
      }
    }
  }
  QFile::remove(copy);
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
    manager.saveModel(&model, file);
    UpdaterConfigurationModel again;
    again.componentSettings()->addComponent("KAV", "g", "p");
    manager.loadModel(&again, file, &defaults);
  } catch (const IOException&) {
    // A file with a value that cannot be read is refused, as the programs report it.
  }
  return 0;
}
