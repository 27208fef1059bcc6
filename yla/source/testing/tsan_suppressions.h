#pragma once
// What ThreadSanitizer is told to leave alone in Qt, for the test programs and
// for the programs they start. Qt is not built with the sanitizer and its
// QMutex waits on a futex, so the ordering Qt gives its own objects is
// invisible. Only those objects are named: Qt's wait conditions and thread
// pool, and the events and queued arguments Qt hands from the posting thread
// to the receiving one, which it frees there. Our code stays watched even when
// Qt calls it; the run's work for the main thread never passes through Qt
// (services/report/qt_work_queue.h).
#define LARKSPAN_TSAN_QT_OBJECTS                     \
  "race:^QWaitCondition::\n"                         \
  "race:^QThreadPoolPrivate::\n"                     \
  "race:^QCoreApplicationPrivate::sendPostedEvents\n" \
  "race:^QMetaMethod::invoke\n"

namespace larkspan {
namespace testing {

constexpr const char* kTsanQtSuppressions = LARKSPAN_TSAN_QT_OBJECTS;

// Qt's list of posted events is filled by the posting thread and emptied by the
// receiving one, under that futex and in code without names. A program whose
// own threads post to the main thread through Qt (test_main.cpp built with
// LARKSPAN_TSAN_QT_POSTS) keeps what Qt's code does out of the sanitizer's sight.
constexpr const char* kTsanQtPostingSuppressions = LARKSPAN_TSAN_QT_OBJECTS "called_from_lib:libQt5Core.so.5\n";

}  // namespace testing
}  // namespace larkspan
