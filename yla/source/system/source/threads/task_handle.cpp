/*
 * Implements the task handle's life cycle and the factory that makes handles, idle slots and
 * events. TryTake moves a handle from Queued to Taken, and Run moves it from Taken through Running
 * to Ran. Finish moves it from Ran to Finished, while Cancel moves it from Queued to Cancelled and
 * calls Finish itself; waiters count Cancelled and Finished as done. Waiters block on a
 * manual-reset event made on the first wait, and Finish sets it when it exists, so a run becomes
 * visible only once the worker calls Finish. Handles bound to a factory hold a reference on it and
 * are freed through DestroyTaskHandle when their count reaches zero.
 */
#include "task_handle.h"

#include <new>

namespace yla {
namespace threads {

namespace {

// A new initialised event in *out; *out is left alone on failure.
result_t MakeEvent(bool autoReset, SyncEvent** out) {
  SyncEvent* event = new (std::nothrow) SyncEvent();
  if (!event) return eOutOfMemory;
  result_t r = event->Init(autoReset);
  if (Failed(r)) {
    delete event;
    return r;
  }
  *out = event;
  return sOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// TaskHandle

TaskHandle::~TaskHandle() {
  // m_task is still set here only for a handle that was neither run nor cancelled, because both of
  // those clear it.
  if (SyncEvent* e = m_event.load()) delete e;
  if (m_task) m_task->Release();
}

uint32_t TaskHandle::AddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }

uint32_t TaskHandle::Release() {
  int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) {
    // When there is a factory, it frees the handle and drops the reference Bind took on it; an
    // unbound handle deletes itself.
    ThreadObjectFactory* factory = m_factory;
    m_factory = nullptr;
    if (factory)
      factory->DestroyTaskHandle(this);
    else
      delete this;
  }
  return static_cast<uint32_t>(left);
}

result_t TaskHandle::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  if (iid != ITaskHandle::IID) {
    *out = nullptr;
    return eNoInterface;
  }
  // The caller owns the reference added here.
  AddRef();
  *out = static_cast<ITaskHandle*>(this);
  return sOk;
}

void TaskHandle::Bind(IRunnable* task, ThreadObjectFactory* factory) {
  m_state.store(kTaskQueued);
  // Each new reference is taken before the old one is released, so rebinding the same task or
  // factory never lets its count pass through zero.
  if (task) task->AddRef();
  if (m_task) m_task->Release();
  m_task = task;
  m_key.store(task);
  if (factory) factory->AddRef();
  if (m_factory) m_factory->Release();
  m_factory = factory;
}

result_t TaskHandle::Run(int32_t context) {
  int32_t expected = kTaskTaken;
  // Only a handle taken by TryTake may run; any other state, including a second Run, gives
  // eInvalidState.
  if (!m_state.compare_exchange_strong(expected, kTaskRunning)) return eInvalidState;
  // The extra reference keeps the handle alive while the task runs, even if every other holder
  // releases it meanwhile.
  AddRef();
  IRunnable* task = m_task;
  // m_task is cleared before the run so the destructor does not release the task a second time.
  m_task = nullptr;
  result_t r = sOk;
  if (task) {
    try {
      task->Run(context);
    } catch (...) {
      r = eUnexpected;
    }
    task->Release();
  }
  m_key.store(nullptr);
  // The state becomes Ran, not Finished, so waiters stay blocked until the worker calls Finish.
  m_state.store(kTaskRan);
  Release();
  return r;
}

void TaskHandle::Finish() {
  int32_t before = kTaskRan;
  // A failed exchange writes the current state into before, so a Cancelled handle still sets the
  // event and keeps its Cancelled state; Queued, Taken and Running handles set nothing.
  m_state.compare_exchange_strong(before, kTaskFinished);
  if (before == kTaskRan || before == kTaskCancelled) {
    if (SyncEvent* e = m_event.load()) e->Set();
  }
}

result_t TaskHandle::Cancel() {
  int32_t before = kTaskQueued;
  // A repeated Cancel succeeds without effect; a handle already taken, run or finished gives
  // eInvalidState.
  if (!m_state.compare_exchange_strong(before, kTaskCancelled)) return before == kTaskCancelled ? sOk : eInvalidState;
  IRunnable* task = m_task;
  m_task = nullptr;
  m_key.store(nullptr);
  if (task) task->Release();
  Finish();
  return sOk;
}

result_t TaskHandle::Wait() { return WaitImpl(false, 0); }
result_t TaskHandle::WaitFor(uint32_t ms) { return WaitImpl(true, ms); }

result_t TaskHandle::WaitImpl(bool timed, uint32_t ms) {
  if (IsDone()) return sOk;
  SyncEvent* event = m_event.load();
  if (!event) {
    // Latched: completion wakes every waiter, however many there are.
    SyncEvent* made = nullptr;
    result_t r = MakeEvent(false, &made);
    if (Failed(r)) return r;
    SyncEvent* expected = nullptr;
    // When two waiters race to make the event, the loser deletes its own and uses the one the
    // winner published.
    if (m_event.compare_exchange_strong(expected, made)) {
      event = made;
    } else {
      delete made;
      event = expected;
    }
  }
  // Finish may run between the first check and the publishing of the event, and then find no event
  // to set; checking again keeps such a waiter from blocking forever.
  if (IsDone()) return sOk;
  return timed ? event->WaitFor(ms) : event->Wait();
}

// ---------------------------------------------------------------------------
// ThreadObjectFactory

ThreadObjectFactory::ThreadObjectFactory(IServiceLocator* locator) : m_locator(locator) {
  if (m_locator) m_locator->AddRef();
}

ThreadObjectFactory::~ThreadObjectFactory() {
  if (m_locator) m_locator->Release();
}

result_t ThreadObjectFactory::Create(IServiceLocator* locator, ThreadObjectFactory** holder) {
  if (!holder) return eInvalidArgument;
  ThreadObjectFactory* made = new (std::nothrow) ThreadObjectFactory(locator);
  // *holder is overwritten even when allocation fails, so on eOutOfMemory it holds null and the
  // old factory has still been released.
  ThreadObjectFactory* old = *holder;
  *holder = made;
  if (old) old->Release();
  return made ? sOk : eOutOfMemory;
}

uint32_t ThreadObjectFactory::Release() {
  int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

result_t ThreadObjectFactory::CreateEvent(SyncEvent** out, bool autoReset) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  return MakeEvent(autoReset, out);
}

void ThreadObjectFactory::DestroyEvent(SyncEvent* event) { delete event; }

result_t ThreadObjectFactory::CreateIdleSlot(IdleSlot** out) {
  if (!out) return eInvalidArgument;
  *out = new (std::nothrow) IdleSlot();
  return *out ? sOk : eOutOfMemory;
}

void ThreadObjectFactory::FreeIdleSlot(IdleSlot* slot) {
  if (!slot) return;
  // The reference the slot holds on its handle, if any, is dropped along with the slot.
  if (slot->handle) slot->handle->Release();
  delete slot;
}

result_t ThreadObjectFactory::CreateTaskHandle(TaskHandle** out) {
  if (!out) return eOutOfMemory;
  *out = new (std::nothrow) TaskHandle();
  return *out ? sOk : eOutOfMemory;
}

void ThreadObjectFactory::DestroyTaskHandle(TaskHandle* handle) {
  // The AddRef keeps this factory alive through the delete; the last Release balances it and may
  // destroy the factory.
  AddRef();
  delete handle;
  Release();  // the reference the handle held
  Release();
}

}  // namespace threads
}  // namespace yla
