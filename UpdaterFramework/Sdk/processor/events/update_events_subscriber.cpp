/*
 * Reacts to installed updater components. For the LPXC component it finds updater.xml and
 * locale_products.ini in the update's file list, has the configuration manager check them, and
 * later apply them; VESK updates refresh their configuration through the vesk helper. Work on the
 * container runs on the container's thread; calls from other threads go through OnContainerThread,
 * which posts a call onto the run's work queue and blocks until it has run. ReleaseHandOvers stops
 * that hand-over once the main loop ends, so blocked threads get an exception instead of waiting
 * for ever.
 */
#include "processor/events/update_events_subscriber.h"

#include <QThread>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "services/common/host_failures.h"
#include "container/qnimble_container.h"
#include "localisation/updatable_config_manager.h"
#include "processor/run/filter_builder.h"
#include "processor/vesk/init_vesk.h"
#include "services/report/qt_work_queue.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/trace/trace_stream.h"

namespace larkspan {
namespace processor {
namespace {

QString NewFilePath(const updater::UpdateInfo& info, std::u16string_view name) {
  const updater::FileInfo* file = FindFile(info.files, name);
  // A missing entry or one with status 0 yields an empty path; otherwise path and filename are
  // joined with nothing between them.
  if (!file || file->status == 0) return QString();
  return FromWide(file->path) + FromWide(file->filename);
}

// Where one hand-over is; its caller's stack is used only while it runs.
enum class Step { kWaiting, kRunning, kDone, kAbandoned };

}  // namespace

// Shared with every posted call, so a call still queued after the subscriber is gone can still see
// released; the mutex guards released and each call's Step.
struct LpxcUpdateEventsSubsriber::HandOvers {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
};

// The container and the configuration belong to the main thread: calls from
// the updater's threads wait there, behind what the run's channel took before.
template <class F>
void LpxcUpdateEventsSubsriber::OnContainerThread(F&& work) {
  if (QThread::currentThread() == m_container->thread()) {
    work();
    return;
  }
  if (!m_channel) throw std::logic_error("no channel to the main thread");
  // work and failure live on this stack, so the posted call may touch them only while this thread
  // still waits; step, which the call also holds, records whether it may.
  const std::shared_ptr<HandOvers> handOvers = m_handOvers;
  const auto step = std::make_shared<Step>(Step::kWaiting);
  std::exception_ptr failure;
  std::function<void()> call = [handOvers, step, &work, &failure]() {
    {
      std::lock_guard<std::mutex> lock(handOvers->mutex);
      // Its caller has given up, or is about to: a drain after the release comes
      // before the waiting thread wakes to see it.
      if (*step != Step::kWaiting || handOvers->released) return;
      *step = Step::kRunning;
    }
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(handOvers->mutex);
    *step = Step::kDone;
    handOvers->changed.notify_all();
  };
  {
    std::lock_guard<std::mutex> lock(handOvers->mutex);
    if (handOvers->released) throw std::runtime_error("the main loop has ended");
  }
  std::vector<services::QtWork> pushed;
  pushed.emplace_back(services::QtWork::kCall, QString(), 0, std::move(call));
  m_channel->Push(std::move(pushed));
  std::unique_lock<std::mutex> lock(handOvers->mutex);
  // Release ends the wait only while the call is still waiting; once the call runs, this thread
  // waits for it to finish, since it uses work and failure.
  handOvers->changed.wait(lock, [&] {
    return *step == Step::kDone || (*step == Step::kWaiting && handOvers->released);
  });
  if (*step != Step::kDone) {
    *step = Step::kAbandoned;
    throw std::runtime_error("the main loop has ended");
  }
  lock.unlock();
  // Exceptions from work are carried across and rethrown on the calling thread.
  if (failure) std::rethrow_exception(failure);
}

void LpxcUpdateEventsSubsriber::ReleaseHandOvers() {
  std::lock_guard<std::mutex> lock(m_handOvers->mutex);
  m_handOvers->released = true;
  // Wakes every blocked caller whose call has not started.
  m_handOvers->changed.notify_all();
}

const updater::FileInfo* FindFile(const yla::vector_t<updater::FileInfo>& files, std::u16string_view name) {
  for (const auto& file : files)
    if (file.filename.view() == name) return &file;
  return nullptr;
}

LpxcUpdateEventsSubsriber::LpxcUpdateEventsSubsriber(yla::IServiceLocator* locator, QNimbleContainer* container,
                                                     IUpdaterConfigurationModel* model,
                                                     std::shared_ptr<services::QtWorkQueue> channel)
    : m_locator(locator),
      m_container(container),
      m_model(model),
      m_channel(std::move(channel)),
      m_handOvers(std::make_shared<HandOvers>()) {}

yla::result_t LpxcUpdateEventsSubsriber::CheckInstalledComponent(const updater::UpdateInfo* info) {
  try {
    if (!info) return yla::eInvalidArgument;
    if (info->component.view() == u"LPXC") {
      // The paths are kept for ApplyUpdatedConfig, so an LPXC check must come before its apply.
      m_updaterXmlPath = NewFilePath(*info, u"updater.xml");
      m_localeProductsPath = NewFilePath(*info, u"locale_products.ini");
      bool accepted = false;
      OnContainerThread([&]() {
        NimbleHolder<IUpdatableConfigManager> manager(m_container, QStringLiteral("*"));
        accepted = manager->checkFiles(m_updaterXmlPath, m_localeProductsPath);
      });
      return accepted ? yla::sOk : yla::eFail;
    }
    if (info->component.view() == u"VESK") return vesk_helper::UpdateVESKConfig(m_locator);
    // Components other than LPXC and VESK need no check.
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
    OnContainerThread([&]() {
      NimbleHolder<IUpdatableConfigManager> manager(m_container, QStringLiteral("*"));
      applied = manager->applyFiles(m_updaterXmlPath, m_localeProductsPath);
    });
    // A failed apply is only traced; the call still returns sOk.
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
