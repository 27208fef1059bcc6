// Entry point of every test program: the sanitizer settings and the
// environment the tests expect, so a test runs the same from ctest or by hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/lsan_suppressions.h"
#include "testing/tsan_suppressions.h"

#define LARKSPAN_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*

// An impossible size gives a null pointer, as the system's allocator does,
// instead of ending the test. Allocations are unwound the slow way, through
// Qt's frames too, so that the leak list can name Qt's functions
// (lsan_suppressions.h).
LARKSPAN_SANITIZER_HOOK __asan_default_options() {
  return "detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0";
}
LARKSPAN_SANITIZER_HOOK __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
LARKSPAN_SANITIZER_HOOK __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
// Qt's own objects whose ordering the thread sanitizer cannot see.
LARKSPAN_SANITIZER_HOOK __tsan_default_suppressions() { return larkspan::testing::kTsanQtSuppressions; }
LARKSPAN_SANITIZER_HOOK __lsan_default_suppressions() { return larkspan::testing::kLsanQtSuppressions; }

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The default zone by name: unset, glibc frees and copies it per mktime under a lock TSan cannot see.
  setenv("TZ", ":/etc/localtime", 0);
#ifdef LARKSPAN_MODULE_DIR
  setenv("LARKSPAN_MODULE_DIR", LARKSPAN_MODULE_DIR, 0);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
