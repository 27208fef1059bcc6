/*
 * Exercises the memory streams over a string_t under their three policies (read-only, writable
 * within the current length, and sizeable), and FileIO on files in a temporary folder. Over builds
 * a memory stream on a caller's string and wraps it in objptr_t with adopt, so each test checks
 * changes made through the stream directly on that string. The file tests check position, size,
 * error mapping, opening by wide path, and that the last Release closes the descriptor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/file_io.h"
#include "yla/system/storage/memory_io.h"
#include "testing/temp_folder.h"

namespace yla {
namespace {

// Builds from data and size rather than as a C string, so embedded zero bytes are compared too.
std::string Text(const string_t& s) { return std::string(s.data(), s.size()); }

template <class Stream>
objptr_t<IIO> Over(string_t& text) {
  return objptr_t<IIO>::adopt(Stream::Create(text));
}

TEST(MemoryIOTest, ReadsAndSeeksWithinTheString) {
  string_t text("abcdef");
  objptr_t<IIO> io = Over<ReadOnlyMemoryIO>(text);
  char buffer[8] = {};
  // Preset to a value no call here should return, so each check proves that Read overwrote it.
  uint32_t read = 99;
  ASSERT_EQ(sOk, io->Read(buffer, 4, &read));
  EXPECT_EQ(4u, read);
  EXPECT_EQ(0, std::memcmp(buffer, "abcd", 4));
  ASSERT_EQ(sOk, io->Read(buffer, 8, &read));
  EXPECT_EQ(2u, read);  // only what is left
  ASSERT_EQ(sOk, io->Read(buffer, 8, &read));
  EXPECT_EQ(0u, read);  // at the end: nothing, but no failure

  // The cases share one stream and run in order. The current-origin case starts from the 2 left by
  // the case before, giving 3. The end-relative cases count from the length 6, so -1 gives 5 and
  // 10 gives 16.
  struct Case {
    uint32_t origin;
    int64_t offset;
    uint64_t expected;
  } cases[] = {
      {IIO::kSeekBegin, 2, 2}, {IIO::kSeekCurrent, 1, 3}, {IIO::kSeekEnd, -1, 5},
      {IIO::kSeekBegin, -5, 0},  // negative lands at 0
      {IIO::kSeekEnd, 10, 16},   // past the end is allowed
      {7, 4, 4},                 // unknown origin counts from 0
  };
  for (const Case& c : cases) {
    uint64_t position = 99;
    ASSERT_EQ(sOk, io->Seek(c.origin, c.offset, &position));
    EXPECT_EQ(c.expected, position) << c.origin << " " << c.offset;
  }
  // Seeking past the end is allowed, but it leaves the size at 6 and makes the next Read return 0
  // bytes.
  ASSERT_EQ(sOk, io->Seek(IIO::kSeekEnd, 3, nullptr));
  ASSERT_EQ(sOk, io->Read(buffer, 8, &read));
  EXPECT_EQ(0u, read);
  uint64_t size = 0;
  ASSERT_EQ(sOk, io->GetSize(&size));
  EXPECT_EQ(6u, size);
}

TEST(MemoryIOTest, PoliciesDecideWhatMayChange) {
  string_t text("abcde");
  uint32_t written = 99;
  {
    objptr_t<IIO> io = Over<ReadOnlyMemoryIO>(text);
    EXPECT_EQ(eNotSupported, io->Write("x", 1, &written));
    EXPECT_EQ(eNotSupported, io->SetSize(1));
  }
  {
    // Writable but not sizeable: only what fits before the end is written.
    objptr_t<IIO> io = Over<WritableMemoryIO>(text);
    // The position is 5 - 2 = 3, so only two of the five bytes fit before the end and the string
    // becomes abc12. At the end, a further write fails with eNotSupported rather than writing 0
    // bytes.
    ASSERT_EQ(sOk, io->Seek(IIO::kSeekEnd, -2, nullptr));
    ASSERT_EQ(sOk, io->Write("12345", 5, &written));
    EXPECT_EQ(2u, written);
    EXPECT_EQ("abc12", Text(text));
    EXPECT_EQ(eNotSupported, io->Write("z", 1, &written));
    EXPECT_EQ(eNotSupported, io->SetSize(2));
  }
  {
    objptr_t<IIO> io = Over<SizeableMemoryIO>(text);
    // Seeking two past the end of abc12 puts the position at 7, so the two-byte write grows the
    // string to 9.
    ASSERT_EQ(sOk, io->Seek(IIO::kSeekEnd, 2, nullptr));
    ASSERT_EQ(sOk, io->Write("XY", 2, &written));
    EXPECT_EQ(2u, written);
    EXPECT_EQ(std::string("abc12\0\0XY", 9), Text(text));  // the gap is zero-filled
    ASSERT_EQ(sOk, io->SetSize(3));
    EXPECT_EQ("abc", Text(text));
    // A size of 2^32 cannot be held by the string, so the stream reports out of memory.
    EXPECT_EQ(eOutOfMemory, io->SetSize(uint64_t(1) << 32));
    EXPECT_EQ(sOk, io->Flush());
  }
}

TEST(MemoryIOTest, AnswersOnlyItsOwnIds) {
  string_t text;
  objptr_t<IIO> io = Over<SizeableMemoryIO>(text);
  // Preset to a non-null pointer so the test proves that a failed query clears it.
  void* out = &text;
  EXPECT_EQ(eNoInterface, io->QueryInterface(0x1234, &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(sOk, io->QueryInterface(0, &out));
  EXPECT_EQ(static_cast<IIO*>(io.get()), out);
  // Each successful query added a reference, so it is released here to keep the count balanced.
  io->Release();
  ASSERT_EQ(sOk, io->QueryInterface(IIO::IID, &out));
  io->Release();
}

class FileIOTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp stops the test before the body runs.
  void SetUp() override {
    ASSERT_FALSE(m_temp.Path().empty());
    m_dir = m_temp.Path();
  }
  larkspan_testing::TempFolder m_temp{"fileio_test_"};
  std::string m_dir;
};

TEST_F(FileIOTest, WritesReadsAndSizesAFile) {
  const std::string path = m_dir + "/data";
  objptr_t<IIO> io;
  ASSERT_EQ(sOk, FileIO::Open(path.c_str(), O_RDWR | O_CREAT, 0600, io.receive()));
  uint32_t count = 0;
  ASSERT_EQ(sOk, io->Write("hello world", 11, &count));
  EXPECT_EQ(11u, count);
  uint64_t value = 0;
  ASSERT_EQ(sOk, io->GetPosition(&value));
  EXPECT_EQ(11u, value);
  ASSERT_EQ(sOk, io->Seek(IIO::kSeekBegin, 6, &value));
  EXPECT_EQ(6u, value);
  char buffer[16] = {};
  ASSERT_EQ(sOk, io->Read(buffer, sizeof buffer, &count));
  EXPECT_EQ(std::string("world"), std::string(buffer, count));
  ASSERT_EQ(sOk, io->Read(buffer, sizeof buffer, &count));
  EXPECT_EQ(0u, count);
  ASSERT_EQ(sOk, io->SetSize(5));
  ASSERT_EQ(sOk, io->GetSize(&value));
  EXPECT_EQ(5u, value);
  EXPECT_EQ(sOk, io->Flush());

  // Origin 3 is rejected by the switch before lseek64 is called, unlike the memory stream, which
  // counts an unknown origin from 0.
  EXPECT_EQ(eInvalidArgument, io->Seek(3, 0, &value));
  // 2^63 would be negative as a signed offset.
  EXPECT_EQ(eInvalidArgument, io->SetSize(uint64_t(1) << 63));
  EXPECT_EQ(eInvalidArgument, io->Seek(IIO::kSeekBegin, -1, &value));  // EINVAL from lseek
}

TEST_F(FileIOTest, OwnsItsDescriptorAndMapsOpenFailures) {
  objptr_t<IIO> io;
  // ENOENT comes back as eFileNotFound, and io stays empty.
  EXPECT_EQ(eFileNotFound, FileIO::Open((m_dir + "/missing").c_str(), O_RDONLY, 0, io.receive()));
  EXPECT_FALSE(io);

  // The wide path is taken up to its first NUL.
  wstring_t wide;
  // Each byte of the path is widened to one UTF-16 unit.
  for (char c : m_dir + "/data") wide.push_back(static_cast<char16_t>(c));
  wide.push_back(u'\0');
  wide.push_back(u'x');
  ASSERT_EQ(sOk, FileIO::Open(wide, O_WRONLY | O_CREAT, 0600, io.receive()));
  // The descriptor is taken before reset so it can still be probed after the object is gone.
  const int fd = static_cast<FileIO*>(io.get())->Descriptor();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, ::access((m_dir + "/data").c_str(), F_OK));
  // This drops the only reference, so the destructor closes the descriptor.
  io.reset();
  EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));  // closed by the last Release
}

}  // namespace
}  // namespace yla
