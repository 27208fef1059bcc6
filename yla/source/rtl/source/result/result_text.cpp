/*
 * Turns result codes into English text by searching one of two tables, chosen by the code's
 * facility, and turns errno values into result codes. The lookup is a linear scan that returns the
 * first entry whose code matches, or a fixed "unknown" text when none does.
 */
#include "yla/rtl/result/result_text.h"

#include <cerrno>

namespace yla {

namespace {

// Codes are stored unsigned, so entries with bit 31 set are compared against a result_t only after
// the cast in Find.
struct CodeText {
  uint32_t code;
  const char16_t* text;
};

const CodeText kGeneralTexts[] = {
    {0x00000000, u"No error"},
    {0x00000001, u"False"},
    {0x80000001, u"Interface not supported"},
    {0x80000040, u"Unexpected"},
    {0x80000041, u"Out of memory"},
    {0x80000042, u"Not supported"},
    {0x80000043, u"Not implemented"},
    {0x80000044, u"Buffer too small"},
    {0x80000045, u"Access denied"},
    {0x80000046, u"Invalid argument"},
    {0x8000004A, u"Not matched"},
    {0x8000004B, u"Unspecified error"},
    {0x8000004C, u"Not found"},
    {0x8000004D, u"Found"},
    {0x8000004F, u"Locked"},
    {0x80000050, u"Not locked"},
    {0x80000051, u"Operation cancelled"},
    {0x80000057, u"Method not found"},
    {0x80000058, u"Stack is empty"},
    {0x80000059, u"Media error"},
    {0x8000005A, u"Invalid signature"},
    {0x8000005B, u"Invalid version"},
    {0x8000005C, u"Invalid size"},
    {0x8000005D, u"Invalid type"},
    {0x8000005E, u"Invalid index"},
    {0x80000062, u"Out of space"},
    {0x80000063, u"Not ready"},
    {0x80000064, u"Less than"},
    {0x80000065, u"More than"},
    {0x80000066, u"Prohibited"},
    {0x80000067, u"Already done"},
    {0x80000068, u"Need reboot"},
    {0x80000069, u"Bases corrupted"},
    {0x8000006A, u"Invalid state"},
    {0x8000006B, u"Not initialized"},
    {0x8000006C, u"Insufficient resources"},
    {0x80000071, u"Invalid result"},
    {0x80000072, u"Unknown exception"},
    {0x80000076, u"Meta information not found"},
    {0x80000180, u"Property not found"},
    {0x80000221, u"Operation timeout"},
};

const CodeText kPlatformTexts[] = {
    {0x80010100, u"Unspecified platform error"},
    {0x80010101, u"Invalid handle"},
    {0x80010102, u"File not found"},
    {0x80010103, u"Path not found"},
    {0x80010104, u"Sharing violation"},
    {0x80010105, u"Already exists"},
    {0x80010106, u"Wait abandoned"},
    {0x80010107, u"Symbol not found"},
    {0x80010108, u"Sxs is incorrect"},
    {0x80010109, u"Invalid path name"},
    {0x80010110, u"Cannot open an anonymous level security token"},
    {0x80010111, u"Password is invalid"},
    {0x80010112, u"Module not found"},
    {0x80010113, u"System image bad signature"},
};

// Returns nullptr when no entry matches. N is the table length taken from the array type, so
// adding entries needs no count kept by hand.
template <std::size_t N>
const char16_t* Find(const CodeText (&table)[N], result_t code) {
  for (const CodeText& entry : table)
    if (entry.code == static_cast<uint32_t>(code)) return entry.text;
  return nullptr;
}

}  // namespace

wstring_t ResultCodeToText(result_t code) {
  // Bit 31 plays no part in the facility: 0x0001xxxx is a platform code too.
  if (Facility(code) == 1) {
    // A facility-1 code is looked up only in the platform table, so a code missing there gets the
    // platform unknown text, never a general one.
    const char16_t* text = Find(kPlatformTexts, code);
    return wstring_t(text ? text : u"Unknown platform result code");
  }
  const char16_t* text = Find(kGeneralTexts, code);
  return wstring_t(text ? text : u"Unknown result code");
}

// 0 maps to sOk, and several errno values share one result, as EPERM and EACCES both give
// eAccessDenied.
result_t ResultFromErrno(int error) {
  switch (error) {
    case 0: return sOk;
    case EPERM:
    case EACCES: return eAccessDenied;
    case ENOENT: return eFileNotFound;
    case EIO: return eMediaError;
    case EBADF: return eInvalidHandle;
    case EAGAIN: return eInsufficientResources;
    case ENOMEM: return eOutOfMemory;
    case EEXIST: return eAlreadyExists;
    case ENOTDIR: return ePathNotFound;
    case EINVAL: return eInvalidArgument;
    case ENOSPC: return eOutOfSpace;
    case ENAMETOOLONG: return eInvalidSize;
    case ELOOP: return eInvalidState;
    case EOVERFLOW: return eBufferTooSmall;
    default: break;
  }
  // Any other value from 0 up to 0xFFFF is kept in the low 16 bits, so 0x1234 becomes 0x80061234;
  // a negative value becomes a huge unsigned number and falls through to ePlatformError.
  if (static_cast<unsigned>(error) < 0x10000u) return static_cast<result_t>(0x80060000u | static_cast<unsigned>(error));
  return ePlatformError;
}

}  // namespace yla
