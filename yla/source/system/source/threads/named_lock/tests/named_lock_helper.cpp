// The second process of the named lock tests.
//   named_lock_helper <folder> <name> hold-exclusive|hold-shared
//     takes the lock, prints "locked", waits for a line on stdin, unlocks, prints "released";
//   named_lock_helper <folder> <name> probe-exclusive|probe-shared
//     tries the lock file without waiting: exit 0 when it could be locked, 3 when busy.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "named_lock_test_support.h"
#include "services/sync_services.h"

using namespace yla;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string folder = argv[1], name = argv[2], mode = argv[3];
  if (mode.rfind("probe-", 0) == 0) {
    std::string path = folder + "/yla_lock_" + name;
    int fd = open(path.c_str(), O_RDWR);
    if (fd == -1) return 2;
    int r = flock(fd, (mode == "probe-exclusive" ? LOCK_EX : LOCK_SH) | LOCK_NB);
    int e = errno;
    close(fd);
    return r == 0 ? 0 : (e == EWOULDBLOCK ? 3 : 2);
  }
  testing::LockEnv env(folder);
  objptr_t<ISyncObjectsFactory> factory;
  if (Failed(CreateObject<SyncObjectsFactory>(&env.locator, ISyncObjectsFactory::IID, factory.receive_void())))
    return 2;
  std::u16string wide(name.begin(), name.end());
  objptr_t<INamedRWLock> lock;
  if (Failed(factory->CreateNamedRWLock(wide.c_str(), lock.receive()))) return 2;
  result_t r = mode == "hold-exclusive" ? lock->LockExclusive() : lock->LockShared();
  if (Failed(r)) return 2;
  std::cout << "locked" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  lock->Unlock();
  std::cout << "released" << std::endl;
  return 0;
}
