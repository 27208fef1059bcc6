// The settings work of a console start on a large "updater.ini": the whole
// model loaded with its defaults (each of its ten groups reads the file), and
// the save of one changed group, as the console's agreement answer makes. The
// file is the bundled one's settings and, after them, an own section of
// settings of the given size (ASCII text, every eighth line with Cyrillic).
// Peak memory is the process's: run one row alone, for one start, under
// /usr/bin/time -v (--benchmark_filter=StartUp/10485760
// --benchmark_min_time=0.01); over more, the peak follows how the allocator
// reuses what the starts before freed.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "settings/configuration_file_manager.h"
#include "settings/default_settings.h"
#include "settings/updater_configuration_model.h"

namespace {

// Written line by line: the peak memory of a row is that of its loads or saves.
struct SettingsFolder {
  explicit SettingsFolder(int size) {
    QFile out(file());
    if (!out.open(QIODevice::WriteOnly)) return;
    qint64 written = out.write(
        "[ComponentSettings]\nQAV=true\nQIDS=true\n\n[UpdatesSourceSettings]\nSourceCustom=true\n"
        "SourceCustomPath=%ProductFolder%/update_source\nSourceQuorvaneServer=false\n\n"
        "[DirectoriesSettings]\nMoveToCurrentFolder=false\nMoveToCustomFolder=true\n"
        "UpdatesFolder=%ProductFolder%/Updates\nTempFolder=%ProductFolder%/Temp\n\n"
        "[DownloadingSettings]\nDownloadLocalizations=en\n\n[AdditionalSettings]\nConfigVersion=3.2.0.153\n");
    if (written < size) written += out.write("\n[Site]\n");
    for (int n = 0; written < size; ++n) {
      QByteArray line = "Note" + QByteArray::number(n) + "=kept by the site's own tools in line " + QByteArray::number(n);
      line += n % 8 == 0 ? " \xD0\xB7\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0\xD0\xBB\xD0\xBE\n" : "\n";
      written += out.write(line);
    }
  }
  QString file() const { return folder.filePath(QStringLiteral("updater.ini")); }
  QTemporaryDir folder;
};

void StartUp(benchmark::State& state) {
  const SettingsFolder settings(int(state.range(0)));
  DefaultSettings defaults;
  for (auto _ : state) {
    // A start has a manager of its own: nothing of an earlier reading is kept.
    ConfigurationFileManager manager(settings.folder.path());
    UpdaterConfigurationModel model;
    model.componentSettings()->addComponent("QAV", "g", "p");
    model.componentSettings()->addComponent("QIDS", "g", "p");
    manager.loadModel(&model, settings.file(), &defaults);
    benchmark::DoNotOptimize(model.directoriesSettings()->updatesFolder()->value());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(StartUp)->Arg(0)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

void SaveOneGroup(benchmark::State& state) {
  const SettingsFolder settings(int(state.range(0)));
  ConfigurationFileManager manager(settings.folder.path());
  AgreementSettings agreement;
  bool agreed = false;
  for (auto _ : state) {
    agreed = !agreed;
    agreement.agreedWithVesk()->setValue(agreed);
    manager.saveSettings(&agreement, settings.file());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(SaveOneGroup)->Arg(0)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
