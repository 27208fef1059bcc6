/*
 * Keeps one process-wide atomic count of live objects; increment and decrement return the count
 * after their own change, and ModuleLockCount reads it.
 */
#include "yla/rtl/object/module_counter.h"

#include <atomic>

namespace yla {
namespace detail {

namespace {
std::atomic<int32_t> g_liveObjects{0};
}

int32_t ModuleLockIncrement() { return g_liveObjects.fetch_add(1, std::memory_order_seq_cst) + 1; }
int32_t ModuleLockDecrement() { return g_liveObjects.fetch_sub(1, std::memory_order_seq_cst) - 1; }
int32_t ModuleLockCount() { return g_liveObjects.load(std::memory_order_seq_cst); }

}  // namespace detail
}  // namespace yla
