// A staged file is written in large pieces while bytes stream in, and at
// once while they trickle; nothing is lost or reordered either way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirror/copy_pool.h"
#include "mirror/tests/mirror_fixture.h"

namespace updater_module {
namespace testing {
namespace {

uint64_t SizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~uint64_t{0};
}

TEST(BufferedWriterTest, StreamingPiecesAreHeldUntilALargeWriteAndTricklingOnesGoAtOnce) {
  TempFolder temp;
  const int fd = ::open((temp / "part").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr size_t kCapacity = 64 << 10, kStreaming = 16 << 10;
  BufferedWriter writer(kCapacity, kStreaming);
  writer.Reset(fd);
  std::string expected;
  struct Step {
    size_t size;
    uint64_t onDisk;  // what the file holds afterwards
  } steps[] = {
      {kStreaming, 0},                               // held
      {kStreaming, 0},                               // held
      {kStreaming, 0},                               // held
      {kStreaming, 0},                               // held: the buffer is full
      {kStreaming, kCapacity},                       // the full buffer in one write, this one held
      {5000, kCapacity + kStreaming + 5000},         // a trickle: written at once with what was held
      {kCapacity + 1, 2 * kCapacity + kStreaming + 5001},  // larger than the buffer: straight through
  };
  char fill = 'a';
  for (const Step& s : steps) {
    const std::string piece(s.size, fill++);
    ASSERT_TRUE(writer.Append(piece.data(), piece.size()));
    expected += piece;
    EXPECT_EQ(SizeOf(fd), s.onDisk) << "after " << expected.size() << " bytes";
  }
  ASSERT_TRUE(writer.Append("tail", 4));
  EXPECT_EQ(SizeOf(fd), expected.size() + 4) << "a small piece is written at once";
  expected += "tail";
  const std::string dropped(kStreaming, 'z');
  ASSERT_TRUE(writer.Append(dropped.data(), dropped.size()));
  writer.Drop();
  ASSERT_TRUE(writer.Flush());
  ::close(fd);
  EXPECT_EQ(ReadFile(temp / "part"), expected);

  // A write that fails says so, with errno.
  BufferedWriter broken(kCapacity, kStreaming);
  broken.Reset(-1);
  errno = 0;
  EXPECT_FALSE(broken.Append("x", 1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
