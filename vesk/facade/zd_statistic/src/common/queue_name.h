#pragma once
// The persistent queue of an upload address is named by the MD5 of the
// address's UTF-16LE code units, as 32 lower-case hex digits.
#include "yla/rtl/types/basic_string.h"

namespace vesk {
namespace zd_statistic {

yla::string_t QueueNameOf(const yla::wstring_t& url);

}  // namespace zd_statistic
}  // namespace vesk
