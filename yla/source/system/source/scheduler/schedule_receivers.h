#pragma once
// The scheduler's table of attached receivers, sorted by receiver id.
#include <mutex>
#include <vector>

#include "yla/rtl/object/objptr.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/scheduler/scheduler.h"

namespace yla {

class ScheduleReceivers {
 public:
  explicit ScheduleReceivers(ITracer* tracer);
  ScheduleReceivers(const ScheduleReceivers&) = delete;
  ScheduleReceivers& operator=(const ScheduleReceivers&) = delete;
  ~ScheduleReceivers();

  result_t AttachReceiver(const ScheduleReceiverId& id, IScheduleReceiver* receiver);
  // 0 removed; 1 no such id.
  result_t DetachReceiver(const ScheduleReceiverId& id);
  // 0, or eNotFound. With an out, the receiver comes with a new reference.
  result_t FindReceiver(const ScheduleReceiverId& id, IScheduleReceiver** out);
  bool HasReceiver(const ScheduleReceiverId& id);
  // Appends every id in table order.
  result_t GetReceivers(vector_t<ScheduleReceiverId>* out);

 private:
  struct Entry {
    ScheduleReceiverId id;
    objptr_t<IScheduleReceiver> receiver;
  };
  std::vector<Entry>::iterator LowerBound(const ScheduleReceiverId& id);

  objptr_t<ITracer> m_tracer;
  std::recursive_mutex m_mutex;
  std::vector<Entry> m_entries;
};

}  // namespace yla
