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

// The name of the one-byte segment through which a later start of the
// installation in `applicationDir` asks its running program to show the window:
// "UPDATER_UPD" and the SHA-256 of the installation's canonical folder in hex, so
// that a program of another installation never answers it, and the name stays
// within what Qt can make a segment of however long the folder is.
QString RaiseRequestKey(const QString& applicationDir);

}  // namespace processor
}  // namespace larkspan
