/*
 * Builds the update task's filter entries for one run from the user's selection. The text helpers
 * make the pieces of each filter string, and BuildFilterEntries walks the selection map. For each
 * value it uses, it fills the filter record for that value's kind. It then has the record made
 * into an allocated object through the descriptor that the locator's meta-information gives for
 * the record's id. The entry and its weight are appended in step, so index i of both vectors
 * belongs to the same value.
 */
#include "processor/run/filter_builder.h"

#include <new>

#include "larkspan/product_version.h"
#include "vesk_tools/json_helpers.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"

namespace larkspan {
namespace processor {
namespace {

constexpr const char* kProductVersion = LARKSPAN_VERSION_TEXT;

// Throws std::bad_alloc when the locator has no allocator, the descriptor has no helper, or the
// helper makes no object; the tests expect an id unknown to the registry to throw instead.
template <class Record>
yla::anyptr_t MakeFilterObject(yla::IServiceLocator* locator, uint32_t id, const Record& record) {
  const yla::SerObjDescriptor* descriptor = vesk_tools::GetMetaInfo(locator, id);
  yla::objptr_t<yla::IAllocator> allocator;
  if (yla::Failed(locator->GetInterface(yla::IAllocator::IID, 0, allocator.receive_void())) || !allocator)
    throw std::bad_alloc();
  void* object = descriptor->helper ? descriptor->helper->Create(&record, allocator.get()) : nullptr;
  if (!object) throw std::bad_alloc();
  // The result keeps the object, its descriptor and the allocator together.
  return yla::anyptr_t(object, descriptor, allocator.get());
}

}  // namespace

// The length is the count of UTF-16 code units, not characters.
yla::wstring_t ToWide(const QString& text) {
  return yla::wstring_t(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<uint32_t>(text.size()));
}

QString FromWide(const yla::wstring_t& text) {
  return QString::fromUtf16(text.data(), static_cast<int>(text.size()));
}

uint32_t TargetNumber(const uint8_t (&pcid)[16]) {
  // Assembles four bytes little-endian: bytes 4i..4i+3, lowest first.
  auto word = [&pcid](int i) {
    return static_cast<uint32_t>(pcid[4 * i]) | static_cast<uint32_t>(pcid[4 * i + 1]) << 8 |
           static_cast<uint32_t>(pcid[4 * i + 2]) << 16 | static_cast<uint32_t>(pcid[4 * i + 3]) << 24;
  };
  // For bytes 01 02 00 00 … 00 01 00 00: word 0 is 0x0201, word 2 is 0x0100, and their
  // exclusive-or 0x0301 survives the 18-bit mask.
  return (word(0) ^ word(2)) & 0x3FFFFu;
}

QString DownloadLanguage(const QString& setting) {
  const int colon = setting.indexOf(QLatin1Char(':'));
  // "en:ru:de" gives "en"; a setting without a colon, or an empty one, comes back whole.
  return colon < 0 ? setting : setting.left(colon);
}

QString ApplicationText(const QString& language, uint32_t target) {
  return QStringLiteral("App=LPX ") + QLatin1String(kProductVersion) + QStringLiteral(":Lang=") + language +
         QStringLiteral(":Target=") + QString::number(target);
}

QString ComponentText(const QString& components, const QString& filter) {
  // One of the two alone still gives text, e.g. ("A", "") gives "ComponentID=A".
  if (components.isEmpty() && filter.isEmpty()) return QString();
  QString text = QStringLiteral("ComponentID=") + components;
  if (!filter.isEmpty()) text += QLatin1Char(':') + filter;
  return text;
}

void BuildFilterEntries(yla::IServiceLocator* locator, const LoadingStructures& structures,
                        const FilterInputs& inputs, yla::vector_t<updater::UpdateFilterEntry>& filters,
                        yla::vector_t<uint32_t>& weights) {
  // One record serves every kind-1 value: only filterText changes between them, and fields not set
  // here keep the record's defaults.
  updater::ComponentFilter prototype;
  prototype.downloadPatches = inputs.downloadPatches ? 1 : 0;
  prototype.updatesFolder = ToWide(inputs.updatesFolder);
  prototype.retranslateDiffs = inputs.retranslateDiffs ? 1 : 0;
  const QString application = ApplicationText(inputs.language, inputs.target);

  // Keys come in ascending order; the values of one key come latest-inserted first.
  for (const QString& key : structures.uniqueKeys()) {
    for (const LoadingStructure& value : structures.values(key)) {
      // Values without components are skipped, even when they have a filter text, except for kind
      // 2, which ignores components.
      if (value.components.isEmpty() && value.kind != 2) continue;
      updater::UpdateFilterEntry entry;
      entry.name = ToWide(key);
      entry.flag = true;
      const QString componentText = ComponentText(value.components, value.filter);
      switch (value.kind) {
        case 1:
          // Components "SUPD", filter "Updater=*.*.*.*" and download language "ru" give
          // "ComponentID=SUPD:Updater=*.*.*.*:Lang=ru".
          prototype.filterText = ToWide(componentText + QStringLiteral(":Lang=") + inputs.downloadLanguage);
          entry.filter = MakeFilterObject(locator, updater::kComponentFilterId, prototype);
          entry.flag = false;
          break;
        case 0: {
          updater::ApplicationComponentFilter filter;
          filter.filterText =
              ToWide(componentText.isEmpty() ? application : application + QLatin1Char(':') + componentText);
          entry.filter = MakeFilterObject(locator, updater::kApplicationComponentFilterId, filter);
          break;
        }
        case 2: {
          updater::ApplicationFilter filter;
          filter.filterText = ToWide(application);
          entry.filter = MakeFilterObject(locator, updater::kApplicationFilterId, filter);
          break;
        }
        // Any other kind still gets an entry and a weight, but no filter object.
        default:
          break;
      }
      // Pushed right after the entry, so an exception thrown for a later value leaves both vectors
      // the same length.
      weights.push_back(static_cast<uint32_t>(value.weight));
      filters.push_back(std::move(entry));
    }
  }
}

}  // namespace processor
}  // namespace larkspan
