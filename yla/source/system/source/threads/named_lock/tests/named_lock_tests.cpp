// The named read/write lock, within one process and across two.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "named_lock_test_support.h"
#include "services/sync_services.h"
#include "threads/named_lock/named_rw_lock.h"
#include "yla/rtl/result/result_text.h"
#include "yla/util/file_helpers.h"
#include "testing/temp_folder.h"

// Passed to posix_spawn so the helper runs with this process's environment.
extern char** environ;

using namespace yla;
using namespace yla::testing;

namespace {

// A run of the helper with its stdin and stdout on pipes.
class Helper {
 public:
  // Starts the helper with stdin read from one pipe and stdout written to another. Each side
  // closes the pipe ends it does not use. Because the parent closes its copy of the write end,
  // ReadLine sees end-of-file once the helper exits.
  Helper(const std::string& folder, const std::string& name, const std::string& mode) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = NAMED_LOCK_HELPER;
    std::vector<char*> argv = {program.data(), const_cast<char*>(folder.c_str()), const_cast<char*>(name.c_str()),
                               const_cast<char*>(mode.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Helper() {
    // Closing the helper's stdin ends its getline, so a helper still holding the lock unlocks and
    // exits before the wait.
    if (m_in != -1) close(m_in);
    close(m_out);
    if (m_pid) Wait();
  }
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(m_out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Send(const char* line) {
    EXPECT_EQ(write(m_in, line, strlen(line)), static_cast<ssize_t>(strlen(line)));
  }
  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    // Zeroed so the destructor does not wait a second time.
    m_pid = 0;
    // Any abnormal end reads as -1, which matches neither 0 nor 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = 0;
  int m_in = -1;
  int m_out = -1;
};

// 0 when the helper could take the file lock at once, 3 when it is busy.
int Probe(const std::string& folder, const std::string& name, const char* mode) {
  // A probe takes no input and exits on its own, so waiting for it is enough.
  Helper helper(folder, name, mode);
  return helper.Wait();
}

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp.Path().empty());
    folder = temp.Path();
  }
  larkspan_testing::TempFolder temp{"named_lock_"};
  objptr_t<INamedRWLock> Make(LockEnv& env, const char16_t* name, result_t* result = nullptr) {
    objptr_t<ISyncObjectsFactory> factory;
    EXPECT_EQ(CreateObject<SyncObjectsFactory>(&env.locator, ISyncObjectsFactory::IID, factory.receive_void()), sOk);
    objptr_t<INamedRWLock> lock;
    result_t r = factory->CreateNamedRWLock(name, lock.receive());
    if (result) *result = r;
    return lock;
  }
  std::vector<std::string> Traces(LockEnv& env) {
    std::vector<std::string> lines;
    for (auto& l : env.services.tracer.Lines()) lines.push_back(l.text);
    return lines;
  }
  std::string folder;
};

TEST_F(NamedLockTest, FileIsNamedAndPlacedInTheDataFolder) {
  const struct {
    const char* suffix;
    const char16_t* name;
    const char* file;
  } cases[] = {{"", u"updates", "yla_lock_updates"},
               {"/", u"updates", "yla_lock_updates"},
               {"", u"", "yla_lock_"},
               {"", nullptr, "yla_lock_"}};
  // umask can only be read by setting it, so the old mask is put straight back.
  mode_t mask = umask(0);
  umask(mask);
  for (const auto& c : cases) {
    LockEnv env(folder + c.suffix);
    objptr_t<INamedRWLock> lock = Make(env, c.name);
    // The null name is expected to give the same file as the empty one.
    ASSERT_TRUE(lock) << c.file;
    struct stat st;
    ASSERT_EQ(stat((folder + "/" + c.file).c_str(), &st), 0) << c.file;
    // The lock file is created with 0660, less the process umask.
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
  }
  LockEnv env(folder);
  result_t r = sOk;
  EXPECT_FALSE(Make(env, u"../escape", &r));
  EXPECT_EQ(r, eInvalidArgument);
  struct stat st;
  // The refused name must not have made a file through the ".." part.
  EXPECT_NE(stat("/tmp/yla_lock_../escape", &st), 0);
  // A name that PathToUtf8 cannot convert is also expected to give eInvalidArgument.
  EXPECT_FALSE(Make(env, u"bad\xD800", &r));
  EXPECT_EQ(r, eInvalidArgument);
}

// A link planted at the lock file's name, to a file outside or to one not
// there yet, or anything but a regular file there, gives no lock: nothing is
// made or opened outside the folder.
TEST_F(NamedLockTest, PlantedLinkOrNonRegularFileGivesNoLock) {
  ASSERT_EQ(mkdir((folder + "/outside").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "/data").c_str(), 0700), 0);
  ASSERT_EQ(system(("echo outside > '" + folder + "/outside/sentinel'").c_str()), 0);
  // Relative to the data folder, both links point into the sibling "outside" folder. The first
  // target does not exist yet.
  ASSERT_EQ(symlink("../outside/planted", (folder + "/data/yla_lock_dangling").c_str()), 0);
  ASSERT_EQ(symlink("../outside/sentinel", (folder + "/data/yla_lock_link").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/data/yla_lock_pipe").c_str(), 0600), 0);
  const struct {
    const char16_t* name;
    result_t result;
  } cases[] = {{u"dangling", ResultFromErrno(ELOOP)},
               {u"link", ResultFromErrno(ELOOP)},
               {u"pipe", eInvalidPathName}};
  LockEnv env(folder + "/data");
  for (const auto& c : cases) {
    result_t r = sOk;
    EXPECT_FALSE(Make(env, c.name, &r));
    EXPECT_EQ(r, c.result);
  }
  struct stat st;
  // Following the dangling link with O_CREAT would have created this file.
  EXPECT_NE(lstat((folder + "/outside/planted").c_str(), &st), 0);
  ASSERT_EQ(lstat((folder + "/data/yla_lock_dangling").c_str(), &st), 0);
  // The planted link is left as it was.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(NamedLockTest, EnvironmentFailuresAreReturned) {
  LockEnv env(folder);
  env.environment.failWith = eNotImplemented;
  result_t r = sOk;
  EXPECT_FALSE(Make(env, u"x", &r));
  EXPECT_EQ(r, eNotImplemented);
  LockEnv missing(folder + "/no/such/folder");
  EXPECT_FALSE(Make(missing, u"x", &r));
  // With no such folder, the lock file cannot be created, and the test expects eFileNotFound.
  EXPECT_EQ(r, eFileNotFound);
}

TEST_F(NamedLockTest, OnlyARegularFileIsALock) {
  // A FIFO would block the open for good; a folder cannot be locked either.
  ASSERT_EQ(mkfifo((folder + "/yla_lock_fifo").c_str(), 0660), 0);
  ASSERT_EQ(mkdir((folder + "/yla_lock_folder").c_str(), 0770), 0);
  LockEnv env(folder);
  for (const char16_t* name : {u"fifo", u"folder"}) {
    result_t r = sOk;
    EXPECT_FALSE(Make(env, name, &r));
    EXPECT_TRUE(Failed(r));
  }
}

TEST_F(NamedLockTest, FacesAndUnusedOperations) {
  LockEnv env(folder);
  objptr_t<INamedRWLock> lock = Make(env, u"faces");
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->Reserved1(), eNotImplemented);
  EXPECT_EQ(lock->Reserved2(), eNotImplemented);
  void* out = nullptr;
  // The generic id 0 returns an added reference, which is released at once.
  EXPECT_EQ(lock->QueryInterface(0, &out), sOk);
  static_cast<IObject*>(out)->Release();
  EXPECT_EQ(lock->QueryInterface(ISyncObjectsFactory::IID, &out), eNoInterface);
}

TEST_F(NamedLockTest, ReadersShareOneFileLock) {
  LockEnv env(folder);
  objptr_t<INamedRWLock> lock = Make(env, u"readers");
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->LockShared(), sOk);
  ASSERT_EQ(lock->LockShared(), sOk);
  // The process's two readers hold one shared file lock, so another process can share it but not
  // take it exclusively.
  EXPECT_EQ(Probe(folder, "readers", "probe-exclusive"), 3);
  EXPECT_EQ(Probe(folder, "readers", "probe-shared"), 0);
  ASSERT_EQ(lock->Unlock(), sOk);
  // Releasing one of the two readers keeps the file lock.
  EXPECT_EQ(Probe(folder, "readers", "probe-exclusive"), 3);  // one reader left
  ASSERT_EQ(lock->Unlock(), sOk);
  EXPECT_EQ(Probe(folder, "readers", "probe-exclusive"), 0);

  std::vector<std::string> expected = {
      "nrwl\tFirst read lock aquired for 'readers'",
      "nrwl\tAnother read lock aquired for 'readers', readers count = 2",
      "nrwl\tRead lock released for 'readers', readers count = 1",
      "nrwl\tLast read lock released for 'readers'",
  };
  // Trace lines are compared word for word, spelling included.
  EXPECT_EQ(Traces(env), expected);
}

TEST_F(NamedLockTest, WriterExcludesOtherProcesses) {
  LockEnv env(folder);
  objptr_t<INamedRWLock> lock = Make(env, u"writer");
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->LockExclusive(), sOk);
  // An exclusive flock blocks shared and exclusive probes alike.
  EXPECT_EQ(Probe(folder, "writer", "probe-shared"), 3);
  EXPECT_EQ(Probe(folder, "writer", "probe-exclusive"), 3);
  ASSERT_EQ(lock->Unlock(), sOk);
  EXPECT_EQ(Probe(folder, "writer", "probe-shared"), 0);
  std::vector<std::string> expected = {"nrwl\tWrite lock aquired for 'writer'",
                                       "nrwl\tWrite lock released for 'writer'"};
  EXPECT_EQ(Traces(env), expected);
}

TEST_F(NamedLockTest, OtherProcessWriterHoldsOffReadersAndWriters) {
  LockEnv env(folder);
  objptr_t<INamedRWLock> lock = Make(env, u"shared");
  ASSERT_TRUE(lock);
  // Runs once for each of our lock calls against the same helper-held write lock.
  for (const char* ours : {"shared", "exclusive"}) {
    Helper writer(folder, "shared", "hold-exclusive");
    ASSERT_EQ(writer.ReadLine(), "locked");
    std::atomic<bool> released{false};
    std::atomic<bool> acquiredEarly{false};
    std::thread reader([&] {
      result_t r = std::string(ours) == "shared" ? lock->LockShared() : lock->LockExclusive();
      EXPECT_EQ(r, sOk);
      // Any grant seen before the flag is set happened while the helper still held the lock.
      if (!released.load()) acquiredEarly = true;
      lock->Unlock();
    });
    // Gives a wrong grant time to show before the helper is told to unlock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // give a wrong grant the chance to show
    // Set before the helper is told to unlock, so a correct grant always sees it set.
    released = true;
    writer.Send("\n");
    EXPECT_EQ(writer.ReadLine(), "released");
    reader.join();
    EXPECT_FALSE(acquiredEarly.load()) << ours;
    EXPECT_EQ(writer.Wait(), 0);
  }
}

TEST_F(NamedLockTest, OtherProcessReaderHoldsOffOurWriter) {
  LockEnv env(folder);
  objptr_t<INamedRWLock> lock = Make(env, u"mixed");
  ASSERT_TRUE(lock);
  Helper reader(folder, "mixed", "hold-shared");
  ASSERT_EQ(reader.ReadLine(), "locked");
  // A shared flock from this process coexists with the helper's shared one.
  ASSERT_EQ(lock->LockShared(), sOk);  // readers share
  ASSERT_EQ(lock->Unlock(), sOk);
  std::atomic<bool> released{false};
  std::atomic<bool> acquiredEarly{false};
  std::thread writer([&] {
    // Must block until the helper's shared lock is gone.
    EXPECT_EQ(lock->LockExclusive(), sOk);
    if (!released.load()) acquiredEarly = true;
    lock->Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  released = true;
  reader.Send("\n");
  EXPECT_EQ(reader.ReadLine(), "released");
  writer.join();
  EXPECT_FALSE(acquiredEarly.load());
}

}  // namespace
