#!/usr/bin/env bash
# Builds the libFuzzer targets in a clang tree of their own (only they and what
# they link) and runs each on a copy of its seed corpus under AddressSanitizer
# and UndefinedBehaviorSanitizer, for a fixed number of inputs from a fixed
# seed: the same inputs on every machine, however fast. FUZZ_SECONDS runs each
# for that long instead, to search by hand. An input that fails a target is
# kept whole in build/fuzz/findings/<target>/ (that target's inputs of the run
# before go first), to replay and to put into its corpus. Skipped without clang.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets skipped"
  exit 0
fi
seconds=${FUZZ_SECONDS:-}
jobs=${JOBS:-$(nproc)}
dir=build/fuzz
. scripts/build_speed.sh
fresh_tree_for_generator "$dir"
cmake -S . -B "$dir" "${fast_build[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
      -DLARKSPAN_SANITIZE="address;undefined" -DLARKSPAN_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target larkspan_fuzz_all

work=$(mktemp -d)
shm=
# A run that is stopped ends its targets first; then what they wrote goes.
cleanup() {
  for pid in "$work"/*/pid; do
    if [ -f "$pid" ]; then kill "$(cat "$pid")" 2>/dev/null || true; fi
  done
  wait
  rm -rf "$work" ${shm:+"$shm"}
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# The files a target writes go to memory where the machine has it: the disk is
# not what a target tests, and file creation and sync would set its pace. They
# go into a folder of this run's own, removed at its end: a target that fails
# or is stopped leaves its files behind, and memory is not freed by a reboot
# that may be far off.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/larkspan_fuzz.XXXXXX)
  export TMPDIR=$shm
fi
findings=$root/$dir/findings
names=()
declare -A binaries
while IFS=$'\t' read -r name binary runs corpus; do
  [ -n "$name" ] || continue
  rm -rf "${findings:?}/$name"
  mkdir -p "$work/$name/corpus" "$findings/$name"
  if [ -n "$corpus" ] && [ -d "$corpus" ]; then cp -r "$corpus"/. "$work/$name/corpus/"; fi
  if [ -n "$seconds" ]; then limit=(-max_total_time="$seconds"); else limit=(-runs="$runs"); fi
  # An impossible size gives a null pointer, as the system's allocator does.
  # Each target leaves its exit status in a file: the shell forgets the
  # status of jobs that ended long before they are waited for.
  ( status=0
    cd "$work/$name"
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=allocator_may_return_null=1 \
      "$binary" -seed=1 "${limit[@]}" -timeout=20 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/$name/" \
      corpus >"$work/$name/log" 2>&1 &
    echo $! >"$work/$name/pid"
    wait $! || status=$?
    rm -f "$work/$name/pid"
    echo "$status" >"$work/$name/status" ) &
  names+=("$name")
  binaries[$name]=$binary
  # No more runs at once than cores.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
done <"$dir/fuzz_targets.txt"
wait

passed=0
failed=0
for name in "${names[@]}"; do
  if [ "$(cat "$work/$name/status" 2>/dev/null)" = 0 ]; then
    done_runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $name clean ($done_runs inputs)"
    passed=$((passed + 1))
  else
    echo "fuzz: $name FAILED; its log:"
    tail -n 60 "$work/$name/log"
    for input in "$findings/$name"/*; do
      [ -f "$input" ] || continue
      echo "fuzz: $name: the input kept as $input ($(stat -c %s "$input") bytes); replay:"
      echo "  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=allocator_may_return_null=1 ${binaries[$name]} $input"
      echo "  its start: $(od -An -c "$input" | head -c 600)"
    done
    failed=$((failed + 1))
  fi
done
if [ "$failed" -eq 0 ]; then
  echo "fuzz: all $passed targets ran clean"
else
  echo "fuzz: $failed of $((passed + failed)) targets failed"
  exit 1
fi
