/*
 * Implements a lock shared between processes by opening two descriptors on the lock file: one for
 * the shared file lock and one for the exclusive one. flock replaces the lock held by one open
 * file description, so keeping them apart stops the two kinds of lock from converting each other.
 * Inside the process, a recursive mutex and a reader count let all readers share the single shared
 * file lock. A second mutex is held from LockExclusive until Unlock, keeping other threads out.
 * Open must succeed before any lock call; CreateNamedRWLockObject ensures this.
 */
#include "named_rw_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log_file_safety.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/interfaces/environment.h"
#include "yla/util/file_helpers.h"

namespace yla {
namespace threads {

namespace {

// Retries only on EINTR and returns 0 or the errno value, so callers can pass it to
// ResultFromErrno.
int FlockRetrying(int fd, int operation) {
  int r;
  do {
    r = flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

}  // namespace

NamedRWLock::NamedRWLock(IServiceLocator* locator) : ObjectRootEx(locator) {}

// Closing drops any file lock still held; the file itself stays.
NamedRWLock::~NamedRWLock() {
  // Closing drops any file lock still held; the file stays.
  if (m_writeFd != -1) close(m_writeFd);
  if (m_readFd != -1) close(m_readFd);
}

template <class... Items>
void NamedRWLock::TraceLine(const Items&... items) {
  // Every trace line gets the "nrwl" field and a tab in front, which the tests compare exactly.
  yla::Trace(GetTracer(), 800, "nrwl\t", items...);
}

result_t NamedRWLock::Open(const char16_t* name) {
  try {
    void* p = nullptr;
    // The environment comes from the locator; without it, the lookup's failure is returned as is.
    result_t r = GetLocator()->GetInterface(IEnvironment::IID, 0, &p);
    if (Failed(r)) return r;
    if (!p) return eNoInterface;
    // Takes over the reference that GetInterface returned.
    objptr_t<IEnvironment> environment = objptr_t<IEnvironment>::adopt(static_cast<IEnvironment*>(p));
    wstring_t folder;
    r = environment->ExpandEnvironmentVars(u"%Data%", &folder);
    if (Failed(r)) return r;

    wstring_t given(name);
    // A slash would let the name leave the data folder, so it is refused before any path is built.
    for (char16_t c : given)
      if (c == u'/') return eInvalidArgument;
    wstring_t path(folder);
    // A separator is added only when missing, so "/d" and "/d/" both give "/d/yla_lock_x". An
    // empty folder leaves a relative name.
    if (!path.empty() && path.back() != u'/') path += u'/';
    path += u"yla_lock_";
    path += given;
    string_t utf8;
    // Conversion failures are returned unchanged, before any file is touched.
    r = PathToUtf8(path, utf8);
    if (Failed(r)) return r;

    // Close-on-exec: a child must not keep the lock's open file description
    // alive. Never through a link, dangling ones included, and only a regular
    // file: a name planted in the folder must not make or lock a file
    // elsewhere, and a pipe or device in the lock's place never blocks the open.
    struct stat seen[2];
    for (int* fd : {&m_readFd, &m_writeFd}) {
      // Only the first open may create the file; the second must find the one just made.
      const logfile::OpenResult opened = logfile::OpenRegularWithoutWait(
          utf8.c_str(), O_RDWR | O_NOFOLLOW | (fd == &m_readFd ? O_CREAT : 0), 0660);
      if (opened.fd == -1)
        return opened.refusal == logfile::Refusal::kNotRegular ? eInvalidPathName : ResultFromErrno(opened.error);
      *fd = opened.fd;
      // The identity of each descriptor is kept in order (read first, write second) for the
      // comparison below.
      if (fstat(*fd, &seen[fd == &m_readFd ? 0 : 1]) != 0) return ResultFromErrno(errno);
    }
    // Both descriptors must lock the one file, even if the name changed in between.
    if (seen[0].st_dev != seen[1].st_dev || seen[0].st_ino != seen[1].st_ino) return eInvalidPathName;
    // Kept only for the trace lines.
    m_name = given;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t NamedRWLock::LockShared() {
  std::lock_guard<std::recursive_mutex> lock(m_readersMutex);
  // Only the first reader of this process takes the shared file lock; later readers just count.
  if (m_readersCount == 0) {
    int e = FlockRetrying(m_readFd, LOCK_SH);
    if (e) {
      // The count stays 0, so the next call tries the file lock again.
      m_readersCount = 0;
      return ResultFromErrno(e);
    }
    ++m_readersCount;
    TraceLine("First read lock aquired for '", m_name, "'");
  } else {
    ++m_readersCount;
    TraceLine("Another read lock aquired for '", m_name, "', readers count = ", m_readersCount);
  }
  return sOk;
}

result_t NamedRWLock::LockExclusive() {
  // Held until the matching Unlock. Other threads of this process block here, before the file
  // lock.
  m_writerMutex.lock();
  int e = FlockRetrying(m_writeFd, LOCK_EX);
  if (e) {
    // Released on failure so other threads do not wait on a lock that was never taken.
    m_writerMutex.unlock();
    return ResultFromErrno(e);
  }
  m_writeLocked = true;
  TraceLine("Write lock aquired for '", m_name, "'");
  return sOk;
}

result_t NamedRWLock::Unlock() {
  // A held write lock is always released first, before any reader count.
  if (m_writeLocked) {
    int e = FlockRetrying(m_writeFd, LOCK_UN);
    // On failure m_writeLocked and the mutex stay held, so the lock still counts as taken.
    if (e) return ResultFromErrno(e);
    m_writeLocked = false;
    TraceLine("Write lock released for '", m_name, "'");
    m_writerMutex.unlock();
    return sOk;
  }
  std::lock_guard<std::recursive_mutex> lock(m_readersMutex);
  // Post-decrement: with two readers the count goes 2 to 1 and the file lock stays; going from 1
  // to 0 drops it.
  if (m_readersCount-- == 1) {
    int e = FlockRetrying(m_readFd, LOCK_UN);
    if (e) {
      // Restored so the reader still counts as holding the lock whose release failed.
      m_readersCount = 1;
      return ResultFromErrno(e);
    }
    TraceLine("Last read lock released for '", m_name, "'");
  } else {
    TraceLine("Read lock released for '", m_name, "', readers count = ", m_readersCount);
  }
  return sOk;
}

result_t CreateNamedRWLockObject(IServiceLocator* locator, const char16_t* name, INamedRWLock** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  result_t r = sOk;
  auto* lock = NewLocatorObject<NamedRWLock>(locator, &r);
  if (!lock) return r;
  r = lock->Open(name);
  if (Failed(r)) {
    // Dropping the only reference destroys the half-made lock, as the tests check through the
    // live-object count.
    lock->Release();
    return r;
  }
  *out = static_cast<INamedRWLock*>(lock);
  return sOk;
}

}  // namespace threads
}  // namespace yla
