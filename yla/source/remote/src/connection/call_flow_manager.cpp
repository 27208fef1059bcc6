/*
 * Keeps, for each thread, a stack of the calls it is serving, linked through CallFlowEntry objects
 * held in a pthread key. PushCall puts an entry on top, PopCall takes the top off, and FindCall
 * walks from the innermost call outward to the first entry for the given connection. One
 * process-wide instance is shared by a reference count under a spin lock; it is created on the
 * first acquire and deleted on the last release.
 */
#include "connection/call_flow_manager.h"

#include <mutex>

#include "yla/remote/connection/request_processor.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/result/result_text.h"

namespace yla {
namespace remote {

namespace {

constexpr const char* kSourceName = "yla/source/remote/src/call_flow_manager";
constexpr int kKeyCreateLine = 42;

SpinLock g_lock;
call_flow_manager* g_instance = nullptr;
uint32_t g_references = 0;

}  // namespace

call_flow_manager::call_flow_manager() {
  // No key destructor, since the entries belong to the callers' stack frames.
  int error = pthread_key_create(&m_key, nullptr);
  if (error != 0) throw CheckResultFailedException(kSourceName, kKeyCreateLine, ResultFromErrno(error));
  m_keyCreated = true;
}

call_flow_manager::~call_flow_manager() {
  if (m_keyCreated) pthread_key_delete(m_key);
}

void call_flow_manager::PushCall(CallFlowEntry* entry) {
  // The previous top becomes next, so FindCall meets the newest call first.
  entry->next = static_cast<CallFlowEntry*>(pthread_getspecific(m_key));
  pthread_setspecific(m_key, entry);
}

void call_flow_manager::PopCall() {
  auto* top = static_cast<CallFlowEntry*>(pthread_getspecific(m_key));
  pthread_setspecific(m_key, top ? top->next : nullptr);
}

bool call_flow_manager::FindCall(const TransportConnection* connection, uint64_t* callNumber) const {
  for (auto* e = static_cast<const CallFlowEntry*>(pthread_getspecific(m_key)); e; e = e->next) {
    if (e->connection == connection) {
      *callNumber = e->callNumber;
      return true;
    }
  }
  return false;
}

call_flow_manager* AcquireCallFlowManager() {
  {
    std::lock_guard<SpinLock> g(g_lock);
    if (g_instance) {
      ++g_references;
      return g_instance;
    }
  }
  // Built outside the lock; if another thread installed an instance meanwhile, this one is deleted
  // and the winner's count is raised instead.
  auto* created = new call_flow_manager();
  call_flow_manager* loser = nullptr;
  call_flow_manager* result;
  {
    std::lock_guard<SpinLock> g(g_lock);
    if (g_instance) {
      ++g_references;
      loser = created;
      result = g_instance;
    } else {
      g_instance = created;
      g_references = 1;
      result = created;
    }
  }
  delete loser;
  return result;
}

void ReleaseCallFlowManager() {
  call_flow_manager* gone = nullptr;
  {
    std::lock_guard<SpinLock> g(g_lock);
    // A release with no references left is ignored, so the count never wraps below zero.
    if (g_references == 0) return;
    if (--g_references == 0) {
      gone = g_instance;
      g_instance = nullptr;
    }
  }
  // Deleted only after the lock is released.
  delete gone;
}

}  // namespace remote
}  // namespace yla
