#pragma once
// Per thread, the incoming remote calls the thread is serving right now, so an
// outgoing call over the same connection can name its parent call.
#include <pthread.h>

#include <cstdint>

namespace yla {
namespace remote {

class TransportConnection;

// Lives in the stack frame of the code that serves the call.
struct CallFlowEntry {
  uint64_t callNumber;
  const TransportConnection* connection;  // not referenced
  CallFlowEntry* next;
};

class call_flow_manager {
 public:
  // Throws CheckResultFailedException when the key cannot be created.
  call_flow_manager();
  ~call_flow_manager();
  call_flow_manager(const call_flow_manager&) = delete;
  call_flow_manager& operator=(const call_flow_manager&) = delete;

  void PushCall(CallFlowEntry* entry);
  void PopCall();
  bool FindCall(const TransportConnection* connection, uint64_t* callNumber) const;

 private:
  pthread_key_t m_key;
  bool m_keyCreated = false;
};

// The process's instance, made on first use; one reference per call.
call_flow_manager* AcquireCallFlowManager();
void ReleaseCallFlowManager();

// Pushes on construction, pops on destruction.
class CallFlowScope {
 public:
  CallFlowScope(call_flow_manager* manager, uint64_t callNumber, const TransportConnection* connection)
      : m_manager(manager), m_entry{callNumber, connection, nullptr} {
    if (m_manager) m_manager->PushCall(&m_entry);
  }
  ~CallFlowScope() {
    if (m_manager) m_manager->PopCall();
  }
  CallFlowScope(const CallFlowScope&) = delete;
  CallFlowScope& operator=(const CallFlowScope&) = delete;

 private:
  call_flow_manager* m_manager;
  CallFlowEntry m_entry;
};

}  // namespace remote
}  // namespace yla
