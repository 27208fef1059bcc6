#pragma once
// Small pieces of the processor's start-up and shutdown.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "services/common/source_names.h"
#include "licensing/agreements/agreements_interfaces.h"
#include "locator/locator_interfaces.h"
#include "processor/agreements/larkspan_agreements.h"
#include "outside/vesk_client/vesk_contract.h"
#include "yla/rtl/object/object.h"

namespace larkspan {
namespace processor {

constexpr const char* kUpdateProcessorFile = larkspan::source_names::kUpdateProcessor;

// Throws SystemException of the processor's source file on a negative result.
void CheckProcessor(yla::result_t result, int32_t line, const char16_t* message);

// ThreadPool1's parameters as the host sets them up.
struct ThreadPoolParams {
  uint32_t MinimumThreads;
  uint32_t MaximumThreads;
  uint32_t DefaultThreadPriority;
  uint32_t AllowTerminating;
  uint32_t TerminateTimeout;
  uint32_t YieldTimeout;
  uint32_t TasksQueueMaxLen;
  uint32_t MaxIdleTimeout;
};

struct IThreadPool1Init : yla::IObject {
  static constexpr yla::iid_t IID = 0x0bad44eb;
  virtual yla::result_t Init(const ThreadPoolParams* params, void* threadContext) = 0;

 protected:
  ~IThreadPool1Init() = default;
};

// A static caller (one per program) that initialises ThreadPool1 when it is made.
class ThreadPoolIniter final : public yla_helpers::IConstuctorCaller {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override;
  yla::result_t Call(yla::IObject* object) override;

  static ThreadPoolIniter& Instance();
};

// Completion of a statistics flush; a late completion only sets the flag.
class VeskStatFlushCompletionCallback
    : public yla::SimpleObjectBase<yla::NoServiceStrategy, vesk::IVeskStatFlushCompletionCallback> {
 public:
  yla::result_t OnFlushCompleted() override;
  // 0 once signalled, eTimeout at the deadline (CLOCK_REALTIME), else the errno-based result.
  yla::result_t WaitUntil(const struct timespec& deadline);

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_signalled = false;
};

// Asks the client to flush its statistics and waits at most timeoutMs.
yla::result_t FlushVeskStatistics(yla::IServiceLocator* locator, uint32_t timeoutMs);

// Registers the stored answers as the facts "Eula" and "Vesk", in that order.
// Throws SystemException with the failing step's message.
void RegisterAcceptanceFacts(licensing::agreements::IAgreementsManager* manager, ILarkspanAgreements* agreements);

}  // namespace processor
}  // namespace larkspan
