#include "entry/instance_flag.h"

#include <QSharedMemory>

bool raiseOrCreateInstanceFlag(QSharedMemory& flag)
{
    if (flag.attach(QSharedMemory::ReadWrite)) {
        flag.lock();
        if (char* data = static_cast<char*>(flag.data()))
            data[0] = 1;
        flag.detach();
        flag.unlock();
        return true;
    }
    // A failed creation only costs the restore request; the program still runs.
    if (flag.create(1, QSharedMemory::ReadWrite)) {
        flag.lock();
        static_cast<char*>(flag.data())[0] = 0;
        flag.unlock();
    }
    return false;
}

bool createInstanceFlag(QSharedMemory& flag)
{
    if (!flag.create(1, QSharedMemory::ReadWrite))
        return false;
    flag.lock();
    static_cast<char*>(flag.data())[0] = 0;
    flag.unlock();
    return true;
}
