#!/usr/bin/env bash
# Sets up, builds and runs the main job: one console update from the bundled local
# update source into build/bin/Updates, with the bundled settings. Arguments, when
# given, go to the console program instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
bash scripts/check_exports.sh build/bin/lib
if [ ! -x build/bin/Larkspan-Console ]; then
  echo "Built into build/bin; the console program does not exist yet, so there is nothing to run."
  exit 1
fi
if [ $# -gt 0 ]; then
  exec build/bin/Larkspan-Console "$@"
fi
# A fresh mirror each time, so the run retranslates every file. "-k" runs as the
# shell does: the agreements count as accepted and the report lines are printed.
cd build/bin
rm -rf Updates
exec ./Larkspan-Console -u -k
