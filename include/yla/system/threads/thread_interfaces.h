#pragma once
// Faces of the thread manager, the thread pools and the thread provider, and
// the settings records they are made with.
#include <cstddef>
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/system/threads/runnable.h"

namespace yla {

constexpr clsid_t kThreadManagerClsid = 0x88130f32;
constexpr clsid_t kThreadPool1Clsid = 0x1b494082;

// Most threads, workers or queued tasks any group accepts.
constexpr uint32_t kMaxThreadGroupSize = 0x1000000;

// One queued or running task, as handed out by thread pool 2.
struct ITaskHandle : IObject {
  static constexpr iid_t IID = 0xef80ce2c;
  virtual result_t Wait() = 0;
  virtual result_t WaitFor(uint32_t ms) = 0;
  virtual result_t Cancel() = 0;

 protected:
  ~ITaskHandle() = default;
};

struct IThreadProvider : IObject {
  static constexpr iid_t IID = 0x58fa01bf;
  // Runs the task once on a thread of the provider, with context value 0.
  virtual result_t StartThread(IRunnable* task) = 0;

 protected:
  ~IThreadProvider() = default;
};

struct IThreadManager : IThreadProvider {
  static constexpr iid_t IID = 0x7e948c48;
  virtual result_t CreateThreadProvider(uint32_t threadCount, bool async, IThreadProvider** out) = 0;

 protected:
  ~IThreadManager() = default;
};

// Produces the context value passed to every Run of one worker.
struct IThreadContextGenerator : IObject {
  static constexpr iid_t IID = 0xe738da53;
  virtual result_t CreateContext(int32_t* out) = 0;
  virtual result_t ReleaseContext(int32_t value) = 0;

 protected:
  ~IThreadContextGenerator() = default;
};

struct ThreadManagerSettings {
  static constexpr uint32_t kSerializationId = 0xb169848c;
  uint32_t maximumThreads;
  uint32_t idleTimeout;  // ms
};

struct ThreadPoolSettings {
  static constexpr uint32_t kSerializationId = 0x8447e76f;
  uint32_t minimumThreads;
  uint32_t maximumThreads;
  uint32_t taskQueueMaxLength;  // 0xFFFFFFFF stands for 0x1000000
  uint32_t idleTimeout;         // ms
  bool asyncReservation;
};

// AllowTerminating is a bool in its own 4-byte slot; the record stays 32 bytes.
struct ThreadPoolParams {
  static constexpr uint32_t kSerializationId = 0x31752e60;
  uint32_t MinimumThreads;
  uint32_t MaximumThreads;
  int32_t DefaultThreadPriority;
  alignas(4) bool AllowTerminating;  // must be false
  uint32_t TerminateTimeout;         // accepted and ignored
  uint32_t YieldTimeout;             // accepted and ignored
  uint32_t TasksQueueMaxLen;         // 0xFFFFFFFF stands for 0x1000000
  uint32_t MaxIdleTimeout;           // ms
};
static_assert(sizeof(ThreadPoolParams) == 32, "ThreadPoolParams is eight 32-bit slots");
static_assert(offsetof(ThreadPoolParams, AllowTerminating) == 12, "AllowTerminating is the fourth slot");
static_assert(offsetof(ThreadPoolParams, MaxIdleTimeout) == 28, "MaxIdleTimeout is the last slot");

struct IThreadPoolFactory;
struct IThreadPool2;

struct IThreadPoolFactory : IObject {
  static constexpr iid_t IID = 0xfe5341d4;
  virtual result_t CreateThreadPool(const ThreadPoolSettings* settings, IThreadContextGenerator* generator,
                                    IThreadPool2** out) = 0;

 protected:
  ~IThreadPoolFactory() = default;
};

struct IThreadManagerConstruct : IObject {
  static constexpr iid_t IID = 0x9375d75a;
  virtual result_t Construct(const ThreadManagerSettings* settings) = 0;

 protected:
  ~IThreadManagerConstruct() = default;
};

struct IThreadManagerFlag : IObject {
  static constexpr iid_t IID = 0x0bc03402;
  virtual result_t GetFlag(bool* out) = 0;
  // Only the low byte of value is kept.
  virtual result_t SetFlag(int32_t value) = 0;

 protected:
  ~IThreadManagerFlag() = default;
};

// Hooks the caller of IThreadPool1::Init keeps alive while the pool exists.
class ThreadContextHooks {
 public:
  virtual int32_t CreateContext() = 0;
  virtual void ReleaseContext(int32_t context) = 0;
  virtual void OnIdle(int32_t context) = 0;

 protected:
  ~ThreadContextHooks() = default;
};

// CreateContext gives 0; the other two do nothing.
ThreadContextHooks& DefaultThreadContextHooks();

struct IThreadPool1 : IObject {
  static constexpr iid_t IID = 0x0bad44eb;
  virtual result_t Init(const ThreadPoolParams* params, ThreadContextHooks* hooks) = 0;
  virtual result_t GetParams(ThreadPoolParams* out) = 0;
  virtual result_t SetParams(const ThreadPoolParams* params) = 0;
  virtual result_t AddTask(IRunnable* task, int32_t priority) = 0;
  // As AddTask; 1 when the task is already queued or running.
  virtual result_t AddTaskUnique(IRunnable* task, int32_t priority) = 0;
  virtual result_t WaitForTask(IRunnable* task) = 0;
  virtual result_t CancelTask(IRunnable* task) = 0;
  // out: 0 queued, 1 running, 2 not found.
  virtual result_t GetTaskState(IRunnable* task, int32_t* out) = 0;
  virtual result_t WaitForAllTasks() = 0;
  virtual result_t CancelAllTasks() = 0;

 protected:
  ~IThreadPool1() = default;
};

struct IThreadPool1Construct : IObject {
  static constexpr iid_t IID = 0x25854fba;
  virtual result_t Construct(const ThreadPoolParams* params) = 0;

 protected:
  ~IThreadPool1Construct() = default;
};

struct IThreadPool2 : IObject {
  static constexpr iid_t IID = 0x2d0628b9;
  virtual result_t AddTask(IRunnable* task, ITaskHandle** out) = 0;
  virtual result_t WaitForAllTasks() = 0;
  // Cancels the queued tasks; running ones go on.
  virtual result_t CancelAllTasks() = 0;

 protected:
  ~IThreadPool2() = default;
};

struct IThreadPool2Settings : IObject {
  static constexpr iid_t IID = 0xa09f99ef;
  virtual result_t SetSettings(const ThreadPoolSettings* settings) = 0;
  virtual result_t GetSettings(ThreadPoolSettings* out) = 0;

 protected:
  ~IThreadPool2Settings() = default;
};

}  // namespace yla
