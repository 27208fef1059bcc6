/*
 * Adapts an executor object into a RequestProcessor. Dispatch wraps each task in a
 * reference-counted ExecutorJob and passes it to the executor's AddTask. A job still unfinished
 * after that call is linked into the list in ExecutorState, which holds a reference to it until
 * the job's Run unlinks it. Wait collects the task handles of the listed jobs and waits on each.
 * Stop first refuses further dispatches, then waits unless RunningOn reports the caller on this
 * processor.
 */
#include "connection/executor_processor.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace remote {

namespace {

class ExecutorJob;

// State shared by the processor and its jobs, so a job that outlives its
// processor (deleted without Stop) still finds its list.
struct ExecutorState {
  // Recursive because Dispatch holds it across AddTask, and a job run inside that call takes it
  // again in Finish.
  std::recursive_mutex mutex;
  ExecutorJob* head = nullptr;  // each listed job holds one reference of the list
  uint32_t count = 0;
};

class ExecutorJob : public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  ExecutorJob(std::shared_ptr<ExecutorState> state, IRunnable* task) : m_state(std::move(state)), m_task(task) {}

  result_t Run(int32_t context) override {
    // A job without a task, as after Detach, just finishes with sOk.
    result_t r = m_task ? m_task->Run(context) : sOk;
    Finish();
    return r;
  }

  // Called with the state mutex held by the dispatcher.
  void Link() {
    AddRef();
    m_next = m_state->head;
    m_prev = nullptr;
    if (m_next) m_next->m_prev = this;
    m_state->head = this;
    ++m_state->count;
    m_linked = true;
  }

  bool Finished() const { return m_finished; }
  ITaskHandle* Handle() const { return m_handle.get(); }
  ITaskHandle** HandleSlot() { return m_handle.receive(); }
  ExecutorJob* Next() const { return m_next; }

  // Drops task and handle.
  void Detach() {
    m_task.reset();
    m_handle.reset();
  }

 private:
  void Finish() {
    std::shared_ptr<ExecutorState> state = m_state;
    bool listed;
    {
      std::lock_guard<std::recursive_mutex> g(state->mutex);
      m_finished = true;
      // Unlinked under the lock, but the list's reference is released only after unlocking,
      // because that release may destroy this job.
      listed = m_linked;
      if (m_linked) {
        if (m_prev) m_prev->m_next = m_next; else state->head = m_next;
        if (m_next) m_next->m_prev = m_prev;
        m_linked = false;
        --state->count;
      }
      Detach();
    }
    if (listed) Release();
  }

  std::shared_ptr<ExecutorState> m_state;
  objptr_t<IRunnable> m_task;
  objptr_t<ITaskHandle> m_handle;
  ExecutorJob* m_next = nullptr;
  ExecutorJob* m_prev = nullptr;
  bool m_linked = false;
  bool m_finished = false;
};

class ExecutorRequestProcessor final : public RequestProcessor {
 public:
  explicit ExecutorRequestProcessor(IObject* executor)
      // Any object whose first own operation is AddTask(task, handle*) serves.
      : m_executor(static_cast<IThreadPool2*>(static_cast<void*>(executor))),
        m_state(std::make_shared<ExecutorState>()) {
    executor->AddRef();
  }
  ~ExecutorRequestProcessor() override { m_executor->Release(); }

  result_t Dispatch(IRunnable* task) override {
    ExecutorJob* job;
    try {
      job = new Object<ExecutorJob, SimpleObjectFactory>(m_state, task);
    } catch (...) {
      return ResultFromCurrentException();
    }
    result_t r;
    {
      std::lock_guard<std::recursive_mutex> g(m_state->mutex);
      // After Refuse, new jobs are detached with eInvalidState and never reach the executor.
      if (!m_running.load()) {
        job->Detach();
        r = eInvalidState;
      } else {
        r = m_executor->AddTask(job, job->HandleSlot());
        // On failure the job is detached. A job the executor already ran inside AddTask is
        // finished and stays unlisted, since nothing would unlink it again.
        if (Failed(r))
          job->Detach();
        else if (!job->Finished())
          job->Link();
      }
    }
    // Drops the creation reference; the executor and the list keep their own.
    job->Release();
    return Failed(r) ? r : sOk;
  }

  result_t Stop() override {
    Refuse();
    // When RunningOn reports the caller on this processor, Stop returns without waiting.
    return RunningOn(this) ? sOk : Wait();
  }
  void Refuse() override {
    m_running.exchange(false);
    AbandonCalls();
  }

  result_t Wait() override {
    // Handles are copied under the lock and waited on after it, because each job takes the same
    // mutex when it finishes.
    std::vector<objptr_t<ITaskHandle>> handles;
    {
      std::lock_guard<std::recursive_mutex> g(m_state->mutex);
      handles.reserve(m_state->count);
      for (ExecutorJob* j = m_state->head; j; j = j->Next())
        if (j->Handle()) handles.emplace_back(j->Handle());
    }
    for (auto& h : handles) h->Wait();
    return sOk;
  }

  result_t GetSettings(RequestProcessorSettings*) override { return eNotSupported; }
  result_t SetSettings(const RequestProcessorSettings*) override { return eNotSupported; }

 private:
  IThreadPool2* m_executor;
  std::shared_ptr<ExecutorState> m_state;
  std::atomic<bool> m_running{true};
};

}  // namespace

RequestProcessor* NewExecutorProcessor(IObject* executor) {
  // Returns null instead of throwing when memory runs out.
  return new (std::nothrow) ExecutorRequestProcessor(executor);
}

}  // namespace remote
}  // namespace yla
