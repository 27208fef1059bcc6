#pragma once
// Thread affinity of the host's Qt-bound objects: an operation that must run on
// the thread an object lives on states it with LARKSPAN_ON_OBJECT_THREAD. Debug
// and test builds check it and stop at the first call from elsewhere; release
// builds check nothing.
#include <QObject>
#include <QThread>
#include <QtGlobal>

namespace larkspan {

inline void CheckObjectThread(const QObject* object, const char* operation) {
  if (object && QThread::currentThread() != object->thread())
    qFatal("%s runs on a thread other than its object's", operation);
}

}  // namespace larkspan

#ifdef NDEBUG
#define LARKSPAN_ON_OBJECT_THREAD(object) static_cast<void>(object)
#else
#define LARKSPAN_ON_OBJECT_THREAD(object) ::larkspan::CheckObjectThread((object), Q_FUNC_INFO)
#endif
