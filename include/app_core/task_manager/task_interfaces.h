#pragma once
// The task contract between the host and the modules that run tasks for it
// (the updater's update task, the agreements library's statistics task): start
// with a mode and a sink, stop, and the stop report the sink receives.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"

namespace app_core {
namespace task_manager {
namespace task {

struct TaskStopInfo {
  int32_t result = 0;
  yla::wstring_t message;
};

struct ITaskStopEvents : yla::IObject {
  static constexpr yla::iid_t IID = 0x3c740821;
  virtual yla::result_t OnTaskStopped(const TaskStopInfo& info) = 0;

 protected:
  ~ITaskStopEvents() = default;
};

struct ITask : yla::IObject {
  static constexpr yla::iid_t IID = 0xa47bf9af;
  virtual yla::result_t Start(int32_t mode, ITaskStopEvents* sink) = 0;
  virtual yla::result_t Stop() = 0;
  virtual yla::result_t Pause() = 0;
  virtual yla::result_t Resume() = 0;

 protected:
  ~ITask() = default;
};

}  // namespace task
}  // namespace task_manager
}  // namespace app_core
