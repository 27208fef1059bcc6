/*
 * Defines the signed 32-bit result codes that framework operations return, and the tests on them.
 * A code fails exactly when its sign bit is set, so positive codes such as sFalse still count as
 * success. Facility reads bits 16..30 from an unsigned copy, so the sign bit never leaks into the
 * mask. General codes sit in facility 0 and the platform block in facility 1. The lock helpers and
 * the errno mapping elsewhere in the document return these values.
 */
#pragma once
// 32-bit result codes of every framework operation: bit 31 set means failure,
// bits 16..30 the facility, bits 0..15 the number.
#include <cstdint>

namespace yla {

// Signed so that Succeeded and Failed reduce to a sign test; the hex constants below are cast from
// unsigned to reach their negative values.
typedef int32_t result_t;

// Both sOk and sFalse succeed, so a caller that must tell a busy lock from an acquired one
// compares with sFalse instead of testing this.
inline constexpr bool Succeeded(result_t r) { return r >= 0; }
inline constexpr bool Failed(result_t r) { return r < 0; }
// Example: ePlatformError is 0x80010100; shifting right by 16 gives 0x8001, and masking with
// 0x7FFF drops the failure bit, leaving facility 1. For eFail the same steps give 0.
inline constexpr uint32_t Facility(result_t r) { return (static_cast<uint32_t>(r) >> 16) & 0x7FFF; }

// Named codes. The framework's own texts only name sOk, eOutOfMemory and
// eMetaInfoNotFound; the rest are our names for the numbered codes.
constexpr result_t sOk = 0;
// A success value, not an error: lock_traits answers it for EBUSY and ETIMEDOUT, so the caller
// learns the lock was not taken without an exception.
constexpr result_t sFalse = 1;
constexpr result_t eNoInterface = static_cast<result_t>(0x80000001u);
constexpr result_t eUnexpected = static_cast<result_t>(0x80000040u);
constexpr result_t eOutOfMemory = static_cast<result_t>(0x80000041u);
constexpr result_t eNotSupported = static_cast<result_t>(0x80000042u);
constexpr result_t eNotImplemented = static_cast<result_t>(0x80000043u);
constexpr result_t eBufferTooSmall = static_cast<result_t>(0x80000044u);
constexpr result_t eAccessDenied = static_cast<result_t>(0x80000045u);
constexpr result_t eInvalidArgument = static_cast<result_t>(0x80000046u);
constexpr result_t eNotMatched = static_cast<result_t>(0x8000004Au);
constexpr result_t eFail = static_cast<result_t>(0x8000004Bu);
constexpr result_t eNotFound = static_cast<result_t>(0x8000004Cu);
constexpr result_t eFound = static_cast<result_t>(0x8000004Du);
constexpr result_t eLocked = static_cast<result_t>(0x8000004Fu);
constexpr result_t eNotLocked = static_cast<result_t>(0x80000050u);
constexpr result_t eCancelled = static_cast<result_t>(0x80000051u);
constexpr result_t eMethodNotFound = static_cast<result_t>(0x80000057u);
constexpr result_t eStackEmpty = static_cast<result_t>(0x80000058u);
constexpr result_t eMediaError = static_cast<result_t>(0x80000059u);
constexpr result_t eInvalidSignature = static_cast<result_t>(0x8000005Au);
constexpr result_t eInvalidVersion = static_cast<result_t>(0x8000005Bu);
constexpr result_t eInvalidSize = static_cast<result_t>(0x8000005Cu);
constexpr result_t eInvalidType = static_cast<result_t>(0x8000005Du);
constexpr result_t eInvalidIndex = static_cast<result_t>(0x8000005Eu);
constexpr result_t eOutOfSpace = static_cast<result_t>(0x80000062u);
constexpr result_t eNotReady = static_cast<result_t>(0x80000063u);
constexpr result_t eLessThan = static_cast<result_t>(0x80000064u);
constexpr result_t eMoreThan = static_cast<result_t>(0x80000065u);
constexpr result_t eProhibited = static_cast<result_t>(0x80000066u);
constexpr result_t eAlreadyDone = static_cast<result_t>(0x80000067u);
constexpr result_t eNeedReboot = static_cast<result_t>(0x80000068u);
constexpr result_t eBasesCorrupted = static_cast<result_t>(0x80000069u);
constexpr result_t eInvalidState = static_cast<result_t>(0x8000006Au);
constexpr result_t eNotInitialized = static_cast<result_t>(0x8000006Bu);
constexpr result_t eInsufficientResources = static_cast<result_t>(0x8000006Cu);
constexpr result_t eInvalidResult = static_cast<result_t>(0x80000071u);
constexpr result_t eUnknownException = static_cast<result_t>(0x80000072u);
constexpr result_t eRequireViolation = static_cast<result_t>(0x80000073u);
constexpr result_t eInvariantViolation = static_cast<result_t>(0x80000074u);
constexpr result_t eEnsureViolation = static_cast<result_t>(0x80000075u);
constexpr result_t eMetaInfoNotFound = static_cast<result_t>(0x80000076u);
constexpr result_t ePropertyNotFound = static_cast<result_t>(0x80000180u);
constexpr result_t eTimeout = static_cast<result_t>(0x80000221u);

// Facility 1 block. ResultCodeToText calls unknown codes in this facility an unknown platform
// result code, and ResultFromErrno answers this code for errno values from 0x10000 upward that
// lack a code of their own.
constexpr result_t ePlatformError = static_cast<result_t>(0x80010100u);
constexpr result_t eInvalidHandle = static_cast<result_t>(0x80010101u);
constexpr result_t eFileNotFound = static_cast<result_t>(0x80010102u);
constexpr result_t ePathNotFound = static_cast<result_t>(0x80010103u);
constexpr result_t eSharingViolation = static_cast<result_t>(0x80010104u);
constexpr result_t eAlreadyExists = static_cast<result_t>(0x80010105u);
constexpr result_t eWaitAbandoned = static_cast<result_t>(0x80010106u);
constexpr result_t eSymbolNotFound = static_cast<result_t>(0x80010107u);
constexpr result_t eModuleNotFound = static_cast<result_t>(0x80010112u);

// Raw errno values that have no code of their own: 0x8006xxxx.
constexpr result_t eErrnoBase = static_cast<result_t>(0x80060000u);

}  // namespace yla
