/*
 * Tests the log-file helpers. OpenRegular must refuse links, dangling links, pipes and folders
 * without touching what they point at, must create owner-only files that close on exec and block
 * again, and must append to existing files. AppendEscaped and NeedsEscape must escape controls and
 * keep other UTF-8 byte for byte. Folder gives each test a temporary directory, and Content and
 * Plant read and write files with plain system calls.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "log_file_safety.h"
#include "testing/temp_folder.h"

namespace yla {
namespace logfile {
namespace {

class Folder {
 public:
  Folder() { EXPECT_FALSE(m_folder.Path().empty()); }
  std::string operator/(const char* leaf) const { return m_folder / leaf; }

 private:
  larkspan_testing::TempFolder m_folder{"log_safety_"};
};

// "<missing>" marks a file that cannot be opened, so a test can tell a file never created from an
// empty one.
std::string Content(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

void Plant(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // ASSERT inside a void helper returns only from the helper, not from the calling test.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(content.size()), ::write(fd, content.data(), content.size()));
  ::close(fd);
}

TEST(LogFileOpen, RefusesEverythingButARegularFileAndNeverFollowsALink) {
  Folder dir;
  Plant(dir / "sentinel", "outside");
  ASSERT_EQ(0, ::symlink((dir / "sentinel").c_str(), (dir / "link").c_str()));
  // The dangling link points at "nowhere", so the test can later check that no open followed it
  // and created that file.
  ASSERT_EQ(0, ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()));
  // OpenRegular's lstat look refuses the pipe before any open is tried, so no write open waits for
  // a reader.
  ASSERT_EQ(0, ::mkfifo((dir / "pipe").c_str(), 0600));
  ASSERT_EQ(0, ::mkdir((dir / "folder").c_str(), 0700));

  // The last case takes the O_EXCL path, which skips the lstat look; open itself fails with EEXIST
  // on the existing link name, which gives kSystem rather than kLink.
  const struct {
    const char* leaf;
    int flags;
    Refusal refusal;
  } cases[] = {
      {"link", O_WRONLY | O_CREAT | O_APPEND, Refusal::kLink},
      {"link", O_RDWR | O_CREAT | O_TRUNC, Refusal::kLink},
      {"dangling", O_WRONLY | O_CREAT, Refusal::kLink},  // would create the link's target
      {"pipe", O_WRONLY | O_CREAT, Refusal::kNotRegular},  // must not block for a reader
      {"folder", O_RDONLY, Refusal::kNotRegular},
      {"dangling", O_WRONLY | O_CREAT | O_EXCL, Refusal::kSystem},
  };
  for (const auto& c : cases) {
    const OpenResult r = OpenRegular((dir / c.leaf).c_str(), c.flags);
    EXPECT_EQ(-1, r.fd) << c.leaf;
    EXPECT_EQ(c.refusal, r.refusal) << c.leaf;
  }
  // The link's target keeps its content and the dangling target was never created.
  EXPECT_EQ("outside", Content(dir / "sentinel"));
  EXPECT_EQ("<missing>", Content(dir / "nowhere"));
  EXPECT_NE(std::string::npos, RefusalText(OpenRegular((dir / "link").c_str(), O_WRONLY), "x/link").find("link"));
  EXPECT_NE(std::string::npos,
            RefusalText(OpenRegular((dir / "pipe").c_str(), O_WRONLY), "x/pipe").find("not a regular file"));
}

TEST(LogFileOpen, NewFilesAreOwnerOnlyAndExistingOnesOpenAsTheyAre) {
  Folder dir;
  // A zero umask makes the mode seen exactly what OpenRegular passes, 0600; the old mask is
  // restored right after.
  const mode_t mask = ::umask(0);
  OpenResult fresh = OpenRegular((dir / "new.log").c_str(), O_WRONLY | O_CREAT | O_APPEND);
  ::umask(mask);
  ASSERT_GE(fresh.fd, 0);
  struct stat st;
  ASSERT_EQ(0, ::fstat(fresh.fd, &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(FD_CLOEXEC, ::fcntl(fresh.fd, F_GETFD) & FD_CLOEXEC);
  // The open is non-blocking, but O_NONBLOCK must be cleared again on the descriptor returned.
  EXPECT_EQ(0, ::fcntl(fresh.fd, F_GETFL) & O_NONBLOCK);
  ::close(fresh.fd);

  Plant(dir / "old.log", "kept\n");
  // Without O_TRUNC the planted text stays and the write lands after it.
  OpenResult old = OpenRegular((dir / "old.log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(old.fd, 0);
  ASSERT_EQ(4, ::write(old.fd, "new\n", 4));
  ::close(old.fd);
  EXPECT_EQ("kept\nnew\n", Content(dir / "old.log"));
}

TEST(LogLineEscape, ControlsAreEscapedAndOrdinaryTextIsKept) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text, tabs\tkept", "plain text, tabs\tkept"},
      {"C:\\path\\with\\backslashes", "C:\\path\\with\\backslashes"},
      {"\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"name\n[11.12.2026 16:41:20] forged", "name\\x0A[11.12.2026 16:41:20] forged"},
      {"cr\rlf\r\n", "cr\\x0Dlf\\x0D\\x0A"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2Jescape del\x7f", "\\x1B[2Jescape del\\x7F"},
      {"c1 \xc2\x85 nel \xc2\x9b csi \xc2\xa0 nbsp", "c1 \\u0085 nel \\u009B csi \xc2\xa0 nbsp"},
      {"ls \xe2\x80\xa8 ps \xe2\x80\xa9 dash \xe2\x80\x94", "ls \\u2028 ps \\u2029 dash \xe2\x80\x94"},
      {"cut \xc2", "cut \xc2"},
  };
  // A lone trailing 0xC2 is kept because EscapedAt needs a second byte; 0xC2 0xA0 and 0xE2 0x80
  // 0x94 are kept because only second bytes 0x80 to 0x9F, or third bytes 0xA8 and 0xA9, are
  // escaped.
  for (const auto& c : cases) {
    std::string out;
    AppendEscaped(c.in.data(), c.in.size(), out);
    EXPECT_EQ(c.out, out) << c.in;
    // NeedsEscape must be true exactly when escaping changes the text.
    EXPECT_EQ(c.in != c.out, NeedsEscape(c.in.data(), c.in.size())) << c.in;
  }
}

}  // namespace
}  // namespace logfile
}  // namespace yla
