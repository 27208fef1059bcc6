#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole tree under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread-heavy tests again under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
configure() { # dir sanitizers extra...
  local dir=$1 san=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DLARKSPAN_TESTS=ON \
        -DLARKSPAN_SANITIZE="$san" "$@" >/dev/null
}

configure build/asan "address;undefined"
cmake --build build/asan -j "$jobs"

status=0
( cd build/asan && ctest --output-on-failure -j "$jobs" ) || status=1

if grep -rqs --include=CMakeLists.txt 'THREADS' yla configuration application_shell UpdaterFramework 2>/dev/null; then
  configure build/tsan "thread" -DLARKSPAN_THREAD_TESTS_ONLY=ON
  cmake --build build/tsan -j "$jobs"
  ( cd build/tsan && ctest --output-on-failure -j "$jobs" ) || status=1
fi

# Benchmarks must keep building, though they are not run here. This tree is
# also the plain (unsanitized) build of the modules.
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_BENCH=ON >/dev/null
cmake --build build/bench -j "$jobs" --target larkspan_benchmarks larkspan_modules

# Every module exports exactly the two entry points.
for module in build/bench/bin/lib/*.so; do
  exports=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | tr '\n' ' ')
  if [ "$exports" != "ylaCanUnloadModule ylaGetObjectFactory " ]; then
    echo "FAILED: $module exports: $exports"
    status=1
  fi
done

exit $status
