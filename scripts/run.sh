#!/usr/bin/env bash
# Sets up, builds and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/bin/Larkspan-Console ]; then
  exec build/bin/Larkspan-Console "$@"
fi
echo "Built into build/bin; the console program does not exist yet, so there is nothing to run."
