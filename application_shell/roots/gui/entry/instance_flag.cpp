#include "entry/instance_flag.h"

#include <QElapsedTimer>
#include <QSharedMemory>
#include <QThread>

bool createInstanceFlag(QSharedMemory& flag)
{
    // A new segment holds zeros: no request. Writing the zero here would undo a
    // request that a later start made the moment the segment appeared.
    return flag.create(1, QSharedMemory::ReadWrite);
}

bool raiseInstanceFlag(QSharedMemory& flag, int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!flag.attach(QSharedMemory::ReadWrite)) {
        if (waited.elapsed() >= waitMs)
            return false;
        QThread::msleep(20);
    }
    flag.lock();
    if (char* data = static_cast<char*>(flag.data()))
        data[0] = 1;
    flag.detach();
    flag.unlock();
    return true;
}
