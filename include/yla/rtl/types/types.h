#pragma once
// The runtime containers in one include.
#include "yla/rtl/types/allocator.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"
