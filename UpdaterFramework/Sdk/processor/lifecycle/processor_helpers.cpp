/*
 * Helpers for the processor's start-up and shutdown. CheckProcessor turns a failed result into a
 * thrown SystemException. ThreadPoolIniter initialises the thread pool when the locator constructs
 * it. FlushVeskStatistics asks the statistics client to flush, then blocks on a completion
 * callback until a wall-clock deadline. RegisterAcceptanceFacts collects the two stored agreement
 * answers and passes them to the agreements manager.
 */
#include "processor/lifecycle/processor_helpers.h"

#include <errno.h>
#include <time.h>

#include <chrono>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"

namespace larkspan {
namespace processor {

void CheckProcessor(yla::result_t result, int32_t line, const char16_t* message) {
  if (yla::Failed(result)) throw yla::SystemException(kUpdateProcessorFile, line, result, message);
}

// Only the constructor-caller interface is served. The object is a static singleton whose AddRef
// and Release return 1, so handing out `this` needs no count.
yla::result_t ThreadPoolIniter::QueryInterface(yla::iid_t iid, void** out) {
  if (!out) return yla::eInvalidArgument;
  if (iid != yla_helpers::IConstuctorCaller::IID) return yla::eNoInterface;
  *out = static_cast<yla_helpers::IConstuctorCaller*>(this);
  return yla::sOk;
}

yla::result_t ThreadPoolIniter::Call(yla::IObject* object) {
  if (!object) return yla::eFail;
  IThreadPool1Init* pool = nullptr;
  // The pool comes back as a raw counted pointer, and it is released right after Init whatever
  // Init returns.
  if (yla::Failed(object->QueryInterface(IThreadPool1Init::IID, yla::out_ptr(&pool))) || !pool) return yla::eFail;
  // Fields in declaration order: MinimumThreads 0, MaximumThreads 8, TasksQueueMaxLen 0x1000000,
  // MaxIdleTimeout 100, and 0 for the rest.
  const ThreadPoolParams params{0, 8, 0, 0, 0, 0, 0x1000000, 100};
  const yla::result_t r = pool->Init(&params, nullptr);
  pool->Release();
  return r;
}

ThreadPoolIniter& ThreadPoolIniter::Instance() {
  static ThreadPoolIniter initer;
  return initer;
}

yla::result_t VeskStatFlushCompletionCallback::OnFlushCompleted() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_signalled = true;
  m_condition.notify_all();
  return yla::sOk;
}

// The timespec is turned into a system_clock point, the wall clock that CLOCK_REALTIME also reads,
// so the deadline means the same on both sides.
yla::result_t VeskStatFlushCompletionCallback::WaitUntil(const struct timespec& deadline) {
  using namespace std::chrono;
  const system_clock::time_point until =
      system_clock::time_point(duration_cast<system_clock::duration>(seconds(deadline.tv_sec) +
                                                                     nanoseconds(deadline.tv_nsec)));
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_signalled) {
    // The loop absorbs spurious wake-ups. A timeout only counts when the flag is still unset, so a
    // completion that arrives at the deadline still returns sOk.
    if (m_condition.wait_until(lock, until) == std::cv_status::timeout && !m_signalled) return yla::eTimeout;
  }
  return yla::sOk;
}

yla::result_t FlushVeskStatistics(yla::IServiceLocator* locator, uint32_t timeoutMs) {
  // The callback exists before Flush is called, and `callback` keeps a reference while the wait
  // lasts.
  yla::objptr_t<VeskStatFlushCompletionCallback> callback(new VeskStatFlushCompletionCallback);
  yla::objptr_t<vesk::IVeskStatisticsFlush> flush;
  yla::result_t r = locator->GetInterface(vesk::IVeskStatisticsFlush::IID, 0, flush.receive_void());
  if (yla::Failed(r)) return r;
  if (!flush) return yla::eNoInterface;
  r = flush->Flush(callback.get());
  if (yla::Failed(r)) return r;

  struct timespec deadline {};
  if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) return yla::ResultFromErrno(errno);
  // Example: now is 10 s and 900000000 ns, and timeoutMs is 1500. That gives 11 s and 1400000000
  // ns, and the carry below makes it 12 s and 400000000 ns. Both parts are under one second, so
  // one carry is enough.
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return callback->WaitUntil(deadline);
}

// Each fact reads its change time and then its flag. The first failing read throws before the
// manager is called.
void RegisterAcceptanceFacts(licensing::agreements::IAgreementsManager* manager, ILarkspanAgreements* agreements) {
  yla::vector_t<licensing::agreements::AcceptanceFact> facts(2);
  facts[0].agreementId = "Eula";
  CheckProcessor(agreements->GetEulaAcceptanceTime(&facts[0].factModiticationDate), __LINE__,
                 u"Can't get eula acceptance time");
  CheckProcessor(agreements->GetEula(&facts[0].accepted), __LINE__, u"Can't get eula acceptance fact");
  facts[1].agreementId = "Vesk";
  CheckProcessor(agreements->GetVeskFactChangeTime(&facts[1].factModiticationDate), __LINE__,
                 u"Can't get vesk agreement fact change time");
  CheckProcessor(agreements->GetVesk(&facts[1].accepted), __LINE__, u"Can't get vesk agreement fact");
  // Without a manager (after shutdown) there is nothing to register with.
  CheckProcessor(manager ? manager->RegisterAcceptanceFacts(facts) : yla::eNotInitialized, __LINE__,
                 u"Error while registering acceptance facts");
}

}  // namespace processor
}  // namespace larkspan
