#pragma once
// Interfaces of components outside this library that it calls or answers:
// the task contract, the network-statement client's send checker, and the
// settings stores of an upgrade facility.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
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

namespace vesk {
namespace facade {

// Hands one statistic over for sending; 0 or more counts as sent.
struct IStatisticObjectSender : yla::IObject {
  virtual yla::result_t SendWithConsumer(const yla::anyptr_t& object, const yla::wstring_t& consumer) = 0;
  virtual yla::result_t Send(const yla::anyptr_t& object) = 0;

 protected:
  ~IStatisticObjectSender() = default;
};

// Decides whether statistics of a kind may be sent now; 0 with a sender when they may.
struct ISendChecker : yla::IObject {
  static constexpr yla::iid_t IID = 0xf0605c1a;
  virtual yla::result_t GetSender(const char16_t* kindFirst, const char16_t* kindLast,
                                  IStatisticObjectSender** out) = 0;

 protected:
  ~ISendChecker() = default;
};

}  // namespace facade
}  // namespace vesk

namespace app_core {
namespace facade {
namespace upgrade {

// A store of named settings entries. Only GetSettings and SetSettings are used here.
struct ISettingsStore : yla::IObject {
  static constexpr yla::iid_t IID = 0x3b1f7a42;
  virtual yla::result_t GetNames(yla::vector_t<yla::wstring_t>& out) = 0;
  virtual yla::result_t HasSettings(const yla::wstring_t& name) = 0;
  virtual yla::result_t RemoveSettings(const yla::wstring_t& name) = 0;
  virtual yla::result_t GetSettings(const yla::wstring_t& name, yla::anyptr_t& value) = 0;
  virtual yla::result_t SetSettings(const yla::wstring_t& name, const yla::anyptr_t& value) = 0;

 protected:
  ~ISettingsStore() = default;
};

struct ISettingsUpgrader : yla::IObject {
  static constexpr yla::iid_t IID = 0x579c851e;
  virtual yla::result_t Upgrade(int32_t fromVersion, int32_t toVersion, ISettingsStore* oldStore,
                                ISettingsStore* newStore) = 0;

 protected:
  ~ISettingsUpgrader() = default;
};

}  // namespace upgrade
}  // namespace facade
}  // namespace app_core
