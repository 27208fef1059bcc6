#pragma once
// What ThreadSanitizer is told to leave alone in Qt, for the test programs and
// for the programs they start. Qt is not built with the sanitizer and its
// QMutex waits on a futex, so the ordering Qt gives its own objects is
// invisible. Only Qt's own functions are named, each for the objects it
// orders; a race in our code is reported even when Qt calls it.
//
// The work of other threads for the main thread never passes through Qt:
// report lines, values, the end of a run, the installed components' hand-over
// and the end of a statistics send go through the run's channel
// (services/report/qt_work_queue.h), under its lock; a queued signal would
// hand its event's memory over unseen. The hand-overs that do pass through Qt
// carry no data of their own (a start on Qt's thread pool) and say so where
// they are made.
namespace larkspan {
namespace testing {

constexpr const char* kTsanQtSuppressions =
    // A wait condition's state, ordered by Qt's futex.
    "race:^QWaitCondition::\n"
    // The pool's queue and thread records, ordered by its futex mutex.
    "race:^QThreadPoolPrivate::\n"
    // A posted event, filled by the posting thread and freed by the receiving
    // one after Qt's posted-event list handed it over under its futex mutex.
    "race:^QCoreApplicationPrivate::sendPostedEvents\n";

}  // namespace testing
}  // namespace larkspan
