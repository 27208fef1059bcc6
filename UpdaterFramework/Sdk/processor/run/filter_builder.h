#pragma once
// The update task's filter entries of one run, built from the selection.
#include <QString>

#include <cstdint>

#include "outside/updater/updater_records.h"
#include "update_objects/update_object_manager.h"

namespace larkspan {
namespace processor {

// What the filters take from the settings and the processor.
struct FilterInputs {
  QString language;          // user-interface language
  uint32_t target = 0;       // TargetNumber of the installation id
  QString downloadLanguage;  // DownloadLanguage of the setting
  bool downloadPatches = false;
  bool retranslateDiffs = false;
  QString updatesFolder;
};

// Words 0 and 2 of the id (little-endian) exclusive-or'ed, masked to 18 bits.
uint32_t TargetNumber(const uint8_t (&pcid)[16]);
// The setting cut before its first ":".
QString DownloadLanguage(const QString& setting);
// "App=LPX 3.2.0.153:Lang=<language>:Target=<target>"
QString ApplicationText(const QString& language, uint32_t target);
// "ComponentID=<components>[:<filter>]"; empty when both are empty.
QString ComponentText(const QString& components, const QString& filter);

yla::wstring_t ToWide(const QString& text);
QString FromWide(const yla::wstring_t& text);

// Appends one entry per used value and its weight; filter objects are made
// through the descriptors the locator's meta-information knows, with its allocator.
void BuildFilterEntries(yla::IServiceLocator* locator, const LoadingStructures& structures,
                        const FilterInputs& inputs, yla::vector_t<updater::UpdateFilterEntry>& filters,
                        yla::vector_t<uint32_t>& weights);

}  // namespace processor
}  // namespace larkspan
