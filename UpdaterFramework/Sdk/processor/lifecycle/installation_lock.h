#pragma once
// One program at a time per installation: the framework's named lock
// "installation" over the installation's data folder, held by a thread of its
// own for the program's whole life (the lock is released by the thread that took it).
#include <QString>

#include <memory>

namespace larkspan {
namespace processor {

class InstallationLock {
 public:
  enum class State { Acquired, Held, Failed };

  InstallationLock();
  ~InstallationLock();
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;

  // Takes the lock of the installation in `applicationDir` (its Data folder is
  // made when missing). Held: another program has it, found at once or within
  // waitMs. Failed: the lock could not be made; nothing is held.
  State Acquire(const QString& applicationDir, int waitMs = 2000);

  struct Owner;

 private:
  std::shared_ptr<Owner> m_owner;
};

}  // namespace processor
}  // namespace larkspan
