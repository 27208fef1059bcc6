/*
 * Checks two result helpers against fixed tables. ResultCodeToText must return the listed English
 * text for known codes and one of two fallback texts for all other codes. ResultFromErrno must map
 * errno values to result codes. Each failure message carries the row's code, in hex for result
 * codes, so a failing entry can be found.
 */
#include <gtest/gtest.h>

#include <string>

#include "yla/rtl/result/result_text.h"

namespace {

// Converts the returned wstring_t to std::u16string for comparison. For every code tested, it also
// requires that the text comes back with no allocator attached.
std::u16string Text(yla::result_t code) {
  const yla::wstring_t text = yla::ResultCodeToText(code);
  EXPECT_EQ(text.allocator(), nullptr);
  return std::u16string(text.data(), text.size());
}

// Casts a raw 32-bit value, including values with bit 31 set, to result_t, so table rows can be
// written as plain hex.
yla::result_t Code(uint32_t value) { return static_cast<yla::result_t>(value); }

}  // namespace

TEST(ResultCodeToText, KnownCodes) {
  struct Case {
    uint32_t code;
    const char16_t* text;
  };
  const Case cases[] = {
      {0x00000000, u"No error"},
      {0x00000001, u"False"},
      {0x80000001, u"Interface not supported"},
      {0x80000041, u"Out of memory"},
      {0x8000004B, u"Unspecified error"},
      {0x80000076, u"Meta information not found"},
      {0x80000180, u"Property not found"},
      {0x80000221, u"Operation timeout"},
      {0x80010100, u"Unspecified platform error"},
      {0x80010102, u"File not found"},
      {0x80010109, u"Invalid path name"},
      {0x80010110, u"Cannot open an anonymous level security token"},
      {0x80010113, u"System image bad signature"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(Code(c.code)), c.text) << std::hex << c.code;
}

TEST(ResultCodeToText, UnknownCodes) {
  struct Case {
    uint32_t code;
    const char16_t* text;
  };
  const Case cases[] = {
      // Contract violations, remote calls and raw errno values have no text.
      {0x80000073, u"Unknown result code"},
      {0x80000075, u"Unknown result code"},
      {0x80020001, u"Unknown result code"},
      {0x8006005F, u"Unknown result code"},
      {0x80000002, u"Unknown result code"},
      {0x00000002, u"Unknown result code"},
      // Gaps of the platform table, and facility 1 without bit 31.
      {0x8001010A, u"Unknown platform result code"},
      {0x8001010F, u"Unknown platform result code"},
      {0x80010114, u"Unknown platform result code"},
      {0x00010001, u"Unknown platform result code"},
      {0x00010102, u"Unknown platform result code"},
  };
  // Codes outside the text tables fall into two groups. Facility 1 values, with or without bit 31,
  // that miss the platform table get the platform fallback; the rest get the generic fallback.
  for (const Case& c : cases) EXPECT_EQ(Text(Code(c.code)), c.text) << std::hex << c.code;
}

TEST(ResultFromErrno, MapsErrnoValues) {
  struct Case {
    int error;
    uint32_t code;
  };
  // Errno values with a code of their own map to it. Other values up to 0xFFFF keep their number
  // in the low 16 bits under 0x8006, for example 16 gives 0x80060010 and 110 gives 0x8006006E.
  // Values from 0x10000 up, such as 70000, become 0x80010100, and zero stays zero.
  const Case cases[] = {
      {0, 0},
      {1, 0x80000045},    // EPERM
      {13, 0x80000045},   // EACCES
      {2, 0x80010102},    // ENOENT
      {5, 0x80000059},    // EIO
      {9, 0x80010101},    // EBADF
      {11, 0x8000006C},   // EAGAIN
      {12, 0x80000041},   // ENOMEM
      {17, 0x80010105},   // EEXIST
      {20, 0x80010103},   // ENOTDIR
      {22, 0x80000046},   // EINVAL
      {28, 0x80000062},   // ENOSPC
      {36, 0x8000005C},   // ENAMETOOLONG
      {40, 0x8000006A},   // ELOOP
      {75, 0x80000044},   // EOVERFLOW
      {16, 0x80060010},   // EBUSY has no code of its own here
      {110, 0x8006006E},  // ETIMEDOUT neither
      {95, 0x8006005F},   // EOPNOTSUPP
      {0xFFFF, 0x8006FFFF},
      {0x10000, 0x80010100},
      {70000, 0x80010100},
  };
  for (const Case& c : cases) EXPECT_EQ(yla::ResultFromErrno(c.error), Code(c.code)) << c.error;
}
