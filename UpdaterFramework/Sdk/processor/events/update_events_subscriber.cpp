#include "processor/events/update_events_subscriber.h"

#include <QCoreApplication>
#include <QThread>

#include "services/common/host_failures.h"
#include "container/qnimble_container.h"
#include "localisation/updatable_config_manager.h"
#include "processor/run/filter_builder.h"
#include "processor/vesk/init_vesk.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/trace/trace_stream.h"

namespace larkspan {
namespace processor {
namespace {

// The container and the configuration belong to the main thread: calls from
// the updater's threads are handed over there and waited for.
template <class F>
void OnContainerThread(QNimbleContainer* container, F&& work) {
  if (QThread::currentThread() == container->thread()) {
    work();
    return;
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      container,
      [&]() {
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

QString NewFilePath(const updater::UpdateInfo& info, std::u16string_view name) {
  const updater::FileInfo* file = FindFile(info.files, name);
  if (!file || file->status == 0) return QString();
  return FromWide(file->path) + FromWide(file->filename);
}

}  // namespace

const updater::FileInfo* FindFile(const yla::vector_t<updater::FileInfo>& files, std::u16string_view name) {
  for (const auto& file : files)
    if (file.filename.view() == name) return &file;
  return nullptr;
}

LpxcUpdateEventsSubsriber::LpxcUpdateEventsSubsriber(yla::IServiceLocator* locator, QNimbleContainer* container,
                                                     IUpdaterConfigurationModel* model)
    : m_locator(locator), m_container(container), m_model(model) {}

yla::result_t LpxcUpdateEventsSubsriber::CheckInstalledComponent(const updater::UpdateInfo* info) {
  try {
    if (!info) return yla::eInvalidArgument;
    if (info->component.view() == u"LPXC") {
      m_updaterXmlPath = NewFilePath(*info, u"updater.xml");
      m_localeProductsPath = NewFilePath(*info, u"locale_products.ini");
      bool accepted = false;
      OnContainerThread(m_container, [&]() {
        NimbleHolder<IUpdatableConfigManager> manager(m_container, QStringLiteral("*"));
        accepted = manager->checkFiles(m_updaterXmlPath, m_localeProductsPath);
      });
      return accepted ? yla::sOk : yla::eFail;
    }
    if (info->component.view() == u"VESK") return vesk_helper::UpdateVESKConfig(m_locator);
    return yla::sOk;
  } catch (...) {
    services::TraceFailedCallToLocator(m_locator, services::kHostTracePrefix, "CheckInstalledComponent");
    return yla::eFail;
  }
}

yla::result_t LpxcUpdateEventsSubsriber::ApplyUpdatedConfig(const yla::wstring_t& component) {
  if (component.view() != u"LPXC") return yla::sOk;
  try {
    bool applied = false;
    OnContainerThread(m_container, [&]() {
      NimbleHolder<IUpdatableConfigManager> manager(m_container, QStringLiteral("*"));
      applied = manager->applyFiles(m_updaterXmlPath, m_localeProductsPath);
    });
    if (!applied) {
      yla::objptr_t<yla::ITracer> tracer;
      if (yla::Succeeded(m_locator->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())) && tracer) {
        yla::Trace(tracer.get(), 300, "LaSp", "\tLarkspan system error occured while applying new config files");
        yla::Trace(tracer.get(), 300, "LaSp", "\tLarkspan will work with default config files");
      }
    }
    return yla::sOk;
  } catch (...) {
    return services::TraceFailedCallToLocator(m_locator, services::kHostTracePrefix, "ApplyUpdatedConfig");
  }
}

}  // namespace processor
}  // namespace larkspan
