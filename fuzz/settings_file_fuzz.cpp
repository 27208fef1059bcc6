// The settings file ("updater.ini") on any bytes: loaded into a whole model
// with its defaults, saved back and loaded again.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "exceptions/exceptions.h"
#include "settings/configuration_file_manager.h"
#include "testing/temp_folder.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"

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
