// A write() that takes nothing is a short write, whichever file channel
// meets it: 0x8000005c, and the channel goes on with the next line.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_services.h"
#include "trace/file/async_file_channel.h"
#include "trace/file/file_channel.h"
#include "trace/file/rotating_file_channel.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using namespace yla::testing;

namespace {

#if defined(__x86_64__)
constexpr uint32_t kSyscallArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr uint32_t kSyscallArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr uint32_t kSyscallArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kSyscallArch = 0;
#endif

// Runs `body` in a child process in which every write() of exactly `size`
// bytes takes nothing (gives 0, as a file system may), and returns the results
// `body` gave. False when the child could not be made so or did not finish.
// Threads that `body` starts inherit the rule; `size` must not be a multiple
// of 4 (the results come back through a pipe).
bool WithWritesOfSizeTakingNothing(uint32_t size, const std::function<std::vector<result_t>()>& body,
                                          std::vector<result_t>* results) {
  if (kSyscallArch == 0 || size % 4 == 0) return false;
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSyscallArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        // The low word of the count (the machine is little-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, size, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      ::_exit(2);
    const std::vector<result_t> given = body();
    const bool sent = ::write(fds[1], given.data(), given.size() * sizeof(result_t)) ==
                      static_cast<ssize_t>(given.size() * sizeof(result_t));
    ::_exit(sent ? 0 : 3);
  }
  ::close(fds[1]);
  results->clear();
  result_t r;
  while (child > 0 && ::read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) results->push_back(r);
  ::close(fds[0]);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The line of a 1000-byte body, "\n" included: the writes the child refuses.
constexpr uint32_t kRefusedLine = 1001;

template <class Factory, class Target>
objptr_t<ITraceChannel> MakeChannel(TestServices& services, const Target* target) {
  objptr_t<IObjectFactory> objectFactory;
  objptr_t<ITraceFileChannelFactory> factory;
  objptr_t<ITraceChannel> channel;
  if (Failed(MakeClassFactory<Factory>(&services.locator, objectFactory.receive())) ||
      Failed(objectFactory->CreateInstance(&services.locator, ITraceFileChannelFactory::IID, factory.receive_void())))
    return channel;
  factory->CreateChannel(target, channel.receive());
  return channel;
}

result_t Write(ITraceChannel* channel, const std::string& body) {
  RecordText r("", body);
  return channel->Write(r.Bind());
}

void Flush(ITraceChannel* channel) {
  objptr_t<ITraceFlush> flush;
  if (Succeeded(channel->QueryInterface(ITraceFlush::IID, flush.receive_void()))) flush->Flush();
}

TEST(TraceFileWrite, AWriteThatTakesNothingIsAShortWrite) {
  UseUtc();
  TempDir dir;
  TestServices services;
  const std::u16string plainPath = Wide(dir / "plain.log"), asyncPath = Wide(dir / "async.log");
  RotatingTraceSettings rotating;
  rotating.fileName = u"trace";
  rotating.folder = wstring_t(Wide(dir / "rotating").c_str());
  const std::string refused(kRefusedLine - 1, 'r');

  struct Case {
    const char* channel;
    std::function<objptr_t<ITraceChannel>()> make;
    // Whether Write answers for the line before (the writer thread's result).
    bool later;
  } cases[] = {
      {"plain", [&] { return MakeChannel<FileTraceChannelFactory>(services, plainPath.c_str()); }, false},
      {"rotating", [&] { return MakeChannel<RotatingFileTraceChannelFactory>(services, &rotating); }, false},
      {"asynchronous", [&] { return MakeChannel<AsyncFileTraceChannelFactory>(services, asyncPath.c_str()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    std::vector<result_t> results;
    ASSERT_TRUE(WithWritesOfSizeTakingNothing(
        kRefusedLine,
        [&] {
          std::vector<result_t> r;
          const objptr_t<ITraceChannel> channel = c.make();
          if (!channel) return r;
          r.push_back(Write(channel.get(), refused));
          Flush(channel.get());
          r.push_back(Write(channel.get(), "next"));
          Flush(channel.get());
          r.push_back(Write(channel.get(), "last"));
          return r;
        },
        &results));
    const std::vector<result_t> expected =
        c.later ? std::vector<result_t>{sOk, eInvalidSize, sOk} : std::vector<result_t>{eInvalidSize, sOk, sOk};
    EXPECT_EQ(results, expected);
  }
}

}  // namespace
