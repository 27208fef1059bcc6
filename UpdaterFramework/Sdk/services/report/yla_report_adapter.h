#pragma once
// The host service between the outside updater's event sinks and the update
// processor: report lines, progress values and the run's result.
#include <memory>

#include "outside/updater/updater_reporting.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"

class QNimbleContainer;

namespace larkspan {
namespace services {
class QtWorkQueue;
}
}  // namespace larkspan

namespace larkspan {
namespace services {

constexpr yla::clsid_t kReportAdapterClsid = 0xcef65d2a;

// Report header and footer lines of a run.
struct IReportFormatter : yla::IObject {
  static constexpr yla::iid_t IID = 0x85871eec;
  virtual yla::result_t PlaceHeader() = 0;
  virtual yla::result_t PlaceFooter() = 0;

 protected:
  ~IReportFormatter() = default;
};

// Weights of the sub-tasks of a run; the updater's progress becomes one weighted percentage.
struct IProgressSmoother : yla::IObject {
  static constexpr yla::iid_t IID = 0xd0e7163c;
  virtual yla::result_t SetTasksWeights(const yla::vector_t<uint32_t>* weights) = 0;

 protected:
  ~IProgressSmoother() = default;
};

// Creates the adapter and registers it in `locator` under kReportAdapterClsid
// (answering the two sinks, the formatter and the smoother). Its work reaches
// the main thread through `channel` (the processor's, which the end of a run
// takes too), or a queue of its own when none is given. A locator without a
// controller registers nothing. Throws SystemException on failure.
void RegisterReportAdapter(yla::IServiceLocator* locator, QNimbleContainer* container,
                           std::shared_ptr<QtWorkQueue> channel = nullptr);

// Direct creation, one reference in *out (tests).
yla::result_t CreateReportAdapter(yla::IServiceLocator* locator, QNimbleContainer* container,
                                  updater::ILegacyJournalEventSink** out);

}  // namespace services
}  // namespace larkspan
