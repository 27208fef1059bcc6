#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole tree (benchmarks included, not
# run) under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets
# for a short fixed time each, the thread-heavy tests again under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=${JOBS:-$(nproc)}
. scripts/build_speed.sh
configure() { # dir sanitizers extra...
  local dir=$1 san=$2; shift 2
  fresh_tree_for_generator "$dir"
  # Line tables are all a sanitizer report needs, and much cheaper to build.
  cmake -S . -B "$dir" "${fast_build[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
        -DLARKSPAN_TESTS=ON -DLARKSPAN_SANITIZE="$san" "$@" >/dev/null
}

configure build/asan "address;undefined" -DLARKSPAN_BENCH=ON
cmake --build build/asan -j "$jobs"

status=0
( cd build/asan && ctest --output-on-failure -j "$jobs" ) || status=1
bash scripts/check_exports.sh build/asan/bin/lib || status=1

# The readers of hostile files under libFuzzer, a fixed short time each.
bash scripts/fuzz.sh || status=1

configure build/tsan "thread" -DLARKSPAN_THREAD_TESTS_ONLY=ON
cmake --build build/tsan -j "$jobs"
( cd build/tsan && ctest --output-on-failure -j "$jobs" ) || status=1

exit $status
