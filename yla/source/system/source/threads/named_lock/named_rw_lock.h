#pragma once
// A read/write lock shared between processes through the lock file
// "yla_lock_<name>" in the %Data% folder, locked with flock.
#include <cstdint>
#include <mutex>

#include "yla/rtl/object/object.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/interfaces/sync_objects.h"

namespace yla {
namespace threads {

class NamedRWLock : public ObjectRootEx<FullServiceStrategy>, public INamedRWLock {
 public:
  using interfaces = InterfaceList<INamedRWLock>;
  static constexpr const char* kFilePrefix = "yla_lock_";

  explicit NamedRWLock(IServiceLocator* locator);
  virtual ~NamedRWLock();

  // Opens or creates the lock file. A name holding "/" is refused (0x80000046)
  // so the file stays in its folder.
  result_t Open(const char16_t* name);

  result_t LockShared() override;
  result_t Reserved1() override { return eNotImplemented; }
  // Other threads of this process wait until the matching Unlock, which must
  // come from the same thread.
  result_t LockExclusive() override;
  result_t Reserved2() override { return eNotImplemented; }
  result_t Unlock() override;

 private:
  template <class... Items>
  void TraceLine(const Items&... items);

  wstring_t m_name;
  std::recursive_mutex m_readersMutex;
  int m_readFd = -1;
  int32_t m_readersCount = 0;
  std::recursive_mutex m_writerMutex;
  int m_writeFd = -1;
  bool m_writeLocked = false;
};

// The factory side: allocate, construct and open; *out gets the lock.
result_t CreateNamedRWLockObject(IServiceLocator* locator, const char16_t* name, INamedRWLock** out);

}  // namespace threads
}  // namespace yla
