#include "processor/lifecycle/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "locator/host_locator.h"
#include "log_file_safety.h"
#include "locator/host_services.h"
#include "services/environment/ext_environment.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/sync_objects.h"

namespace larkspan {
namespace processor {

namespace {

constexpr char16_t kLockName[] = u"installation";

// True when another program holds the lock file: a try on a descriptor of our
// own, given back at once. A missing file is a free lock, and so is anything
// but a regular file (never waited on: a FIFO would block the open).
bool HeldElsewhere(const QString& lockFile) {
  const QByteArray path = QFile::encodeName(lockFile);
  const int fd = yla::logfile::OpenRegularWithoutWait(path.constData(), O_RDONLY | O_NOFOLLOW, 0).fd;
  if (fd < 0) return false;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  const bool held = r != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

// The locator, the lock and the thread that holds it. When the lock turns out
// to be held, the thread waits inside the framework until the process ends;
// everything it uses is then kept, never torn down under it.
struct InstallationLock::Owner {
  yla::AutoObject<yla_helpers::HostLocatorImpl> locator;
  yla::objptr_t<yla::INamedRWLock> lock;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;       // the lock call returned
  bool acquired = false;   // and took the lock
  bool release = false;    // asked to give it back
};

namespace {
// Owners whose thread still waits for the lock: kept reachable to the end.
std::mutex g_keptMutex;
std::vector<std::shared_ptr<InstallationLock::Owner>>* g_kept = nullptr;
}  // namespace

InstallationLock::InstallationLock() = default;

InstallationLock::~InstallationLock() {
  if (!m_owner) return;
  {
    std::lock_guard<std::mutex> lock(m_owner->mutex);
    m_owner->release = true;
  }
  m_owner->changed.notify_all();
  if (m_owner->thread.joinable()) m_owner->thread.join();
  m_owner->lock.reset();
  m_owner->locator.Shutdown();
}

InstallationLock::State InstallationLock::Acquire(const QString& applicationDir, int waitMs) {
  if (m_owner) return State::Acquired;
  const QString dataFolder = applicationDir + QStringLiteral("/Data");
  if (HeldElsewhere(dataFolder + QStringLiteral("/yla_lock_installation"))) return State::Held;

  auto owner = std::make_shared<Owner>();
  try {
    yla::IServiceLocator* locator = static_cast<yla::IServiceLocator*>(&owner->locator);
    yla_helpers::RegisterHostServices(locator);
    services::RegisterExtEnvironment(locator);
    const std::u16string start = applicationDir.toStdU16String();
    services::SetProcessEnvironment(locator, yla::wstring_t(start.data(), static_cast<uint32_t>(start.size())));
    yla::objptr_t<yla::ISyncObjectsFactory> factory;
    if (yla::Failed(locator->GetInterface(yla::ISyncObjectsFactory::IID, 0, factory.receive_void())) || !factory)
      return State::Failed;
    if (yla::Failed(factory->CreateNamedRWLock(kLockName, owner->lock.receive())) || !owner->lock)
      return State::Failed;
  } catch (...) {
    return State::Failed;
  }

  Owner* o = owner.get();
  owner->thread = std::thread([o] {
    const bool acquired = yla::Succeeded(o->lock->LockExclusive());
    std::unique_lock<std::mutex> lock(o->mutex);
    o->done = true;
    o->acquired = acquired;
    o->changed.notify_all();
    if (!acquired) return;
    o->changed.wait(lock, [o] { return o->release; });
    o->lock->Unlock();
  });
  std::unique_lock<std::mutex> lock(owner->mutex);
  const bool done =
      owner->changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&owner] { return owner->done; });
  if (!done) {
    // Another program took it first: its holder outlives us, and so does ours.
    lock.unlock();
    owner->thread.detach();
    std::lock_guard<std::mutex> kept(g_keptMutex);
    if (!g_kept) g_kept = new std::vector<std::shared_ptr<Owner>>();
    g_kept->push_back(owner);
    return State::Held;
  }
  const bool acquired = owner->acquired;
  lock.unlock();
  if (!acquired) {
    owner->thread.join();
    owner->lock.reset();
    owner->locator.Shutdown();
    return State::Failed;
  }
  m_owner = std::move(owner);
  return State::Acquired;
}

QString RaiseRequestKey(const QString& applicationDir) {
  // The same folder reached by another path is the same installation.
  const QFileInfo folder(applicationDir);
  const QString canonical = folder.canonicalFilePath();
  const QString path = canonical.isEmpty() ? folder.absoluteFilePath() : canonical;
  // Qt names the segment's file after the key's letters, and a name longer than
  // the system allows has no segment: a digest keeps it short for any folder.
  return QStringLiteral("UPDATER_UPD") +
         QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace processor
}  // namespace larkspan
