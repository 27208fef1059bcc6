#!/usr/bin/env bash
# mirror_bench.sh — times the updater (the real console program) against rsync
# and wget on a large generated tree, in one run, and prints the ratios.
#
#   bench/mirror_bench.sh [build-dir]      (default build/rel; built when missing)
#
# Environment: BENCH_DIR (default /work/tmp-bench; removed afterwards),
# BENCH_SMALL (number of small files, default 4994), BENCH_LARGE (number of
# large files of 50-200 MB, default 10). Both tools read a warm page cache;
# the updater also makes every file durable (fsync), rsync and wget do not
# (rsync --fsync is timed too). Each step starts after a sync.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/rel}
work=${BENCH_DIR:-/work/tmp-bench}
small=${BENCH_SMALL:-4994}
large=${BENCH_LARGE:-10}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target Larkspan-Console larkspan-index larkspan_bundle mirror_once >/dev/null
for tool in rsync wget /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "mirror_bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
nginx=$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)

rm -rf "$work"
mkdir -p "$work"
. "$root/scripts/local_nginx.sh"
cleanup() {
  stop_local_nginx
  if [ -z "${BENCH_KEEP:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

echo "Generating $small small and $large large files in $work/source ..."
python3 - "$work/source" "$small" "$large" <<'PY'
import os, random, sys
root, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1)
block = os.urandom(1 << 20)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        salt = os.urandom(16)  # every file differs
        f.write(salt[:min(16, size)])
        left = size - min(16, size)
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
for i in range(small):
    write(f"{root}/bases/d{i % 100:02d}/f{i:05d}.dat", rng.randint(1024, 80 * 1024))
for i in range(large):
    write(f"{root}/bases/large/l{i:02d}.dat", (50 + 150 * i // max(1, large - 1)) << 20)
write(f"{root}/updaters/updcfg.xml", 70)
PY
index() {
  "$build/bin/larkspan-index" --root "$work/source" --output "$work/source/index/u0607g.xml" \
    --file 'bases/*' --comp AVS >/dev/null
  "$build/bin/larkspan-index" --root "$work/source" --output "$work/source/index/u1313g.xml" \
    --file 'updaters/*' --comp Updater >/dev/null
}
mkdir -p "$work/source/index"
index
files=$(find "$work/source" -type f | wc -l)
bytes=$(du -sb "$work/source" | cut -f1)
echo "Tree: $files files, $((bytes / 1048576)) MiB"

# The console program in a folder of its own, with its bundle.
app="$work/app"
mkdir -p "$app"
ln "$build/bin/Larkspan-Console" "$app/" 2>/dev/null || cp "$build/bin/Larkspan-Console" "$app/"
ln -s "$build/bin/lib" "$app/lib"
for f in config.esm rules.xml updater.xml locale_ui.ini locale_products.ini license.txt vesk.txt; do
  cp "$build/bin/$f" "$app/"
done
settings() { # source-address mirror-folder
  cat > "$app/updater.ini" <<INI
[ComponentSettings]
QAV=true
QIDS=false

[UpdatesSourceSettings]
SourceCustom=true
SourceCustomPath=$1
SourceQuorvaneServer=false

[DirectoriesSettings]
MoveToCustomFolder=true
UpdatesFolder=$2

[DownloadingSettings]
DownloadLocalizations=en

[AdditionalSettings]
ConfigVersion=3.2.0.153

[ConnectionSettings]
UseProxyServer=false

[ReportSettings]
SaveReportsToFile=false
INI
}

repeat=${BENCH_REPEAT:-3}
declare -A samples peaks seconds peak
# One timed run of a command line (bash execs its last command); the
# samples of a name give its median time and its largest peak memory.
measure() { # name command-line
  local name=$1 command=$2
  local out="$work/time.$name"
  local status=0
  # Writeback left by the previous step is not charged to this one.
  sync
  /usr/bin/time -f "%e %M" -o "$out" bash -c "$command" >/dev/null 2>"$work/err.$name" || status=$?
  local s m
  read -r s m < <(tail -1 "$out")
  samples[$name]="${samples[$name]:-} $s"
  if [ "$m" -gt "${peaks[$name]:-0}" ]; then peaks[$name]=$m; fi
  if [ "$status" != 0 ] && [ "$status" != 1 ]; then echo "  $name failed with $status: $(tail -3 "$work/err.$name")"; fi
}
summarize() {
  for name in "${!samples[@]}"; do
    seconds[$name]=$(printf '%s\n' ${samples[$name]} | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
    peak[$name]=${peaks[$name]}
  done
  for name in $(printf '%s\n' "${!samples[@]}" | sort); do
    printf "  %-22s median %7.2f s of [%s ]  %8d KB peak\n" "$name" "${seconds[$name]}" "${samples[$name]}" "${peak[$name]}"
  done
}
larkspan="cd '$app' && exec ./Larkspan-Console -u -k -c '$app/updater.ini'"
# The engine alone, with the filters the console's catalogue gives.
engine() { # source target: the command line
  echo "exec '$build/bench/mirror_once' '$1' '$2' index/u0607g.xml 'ComponentID=AVS;CORE:Lang=en'" \
    "index/u1313g.xml 'App=LPX 3.2.0.153:Lang=en:Target=1:ComponentID=Updater;VESK;LPXC'"
}

echo "From the folder ($repeat rounds each)..."
settings "$work/source" "$work/mirror"
for round in $(seq "$repeat"); do
  rm -rf "$work/mirror" "$work/rsync" "$work/rsync-fsync" "$work/mirror-engine"
  measure larkspan_cold "$larkspan"
  measure rsync_cold "exec rsync -a '$work/source/' '$work/rsync/'"
  # rsync making every file durable, as the updater does.
  measure rsync_fsync_cold "exec rsync -a --fsync '$work/source/' '$work/rsync-fsync/'"
  measure engine_cold "$(engine "$work/source" "$work/mirror-engine")"
done
for round in $(seq "$repeat"); do
  measure larkspan_current "$larkspan"
  measure rsync_current "exec rsync -a -n '$work/source/' '$work/rsync/'"
  measure engine_current "$(engine "$work/source" "$work/mirror-engine")"
done
# Each round one file in a hundred changes (other files each round).
for round in $(seq "$repeat"); do
  python3 - "$work/source" "$round" <<'PY'
import os, sys
root, offset = sys.argv[1], int(sys.argv[2])
names = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "bases")) for f in fs)
for path in names[offset::100]:
    with open(path, "r+b") as f:
        f.write(os.urandom(16))
PY
  index
  measure larkspan_1pct "$larkspan"
  measure rsync_1pct "exec rsync -a '$work/source/' '$work/rsync/'"
  measure engine_1pct "$(engine "$work/source" "$work/mirror-engine")"
done

if [ -n "$nginx" ] && ! start_local_nginx "$nginx" "$work/nginx" "$work/source" "access_log off; sendfile on; autoindex on;"; then
  echo "mirror_bench: nginx could not be started; the HTTP rows are left out"
  nginx=""
fi
if [ -n "$nginx" ]; then
  port=$nginx_port
  echo "Over HTTP from nginx ($repeat rounds each)..."
  settings "http://127.0.0.1:$port/" "$work/mirror-http"
  wget_mirror="exec wget -q --mirror -np -nH -e robots=off -P '$work/wget' 'http://127.0.0.1:$port/bases/'"
  for round in $(seq "$repeat"); do
    rm -rf "$work/mirror-http" "$work/wget" "$work/mirror-engine-http"
    measure larkspan_http_cold "$larkspan"
    measure wget_cold "$wget_mirror"
    measure engine_http_cold "$(engine "http://127.0.0.1:$port/" "$work/mirror-engine-http")"
  done
  for round in $(seq "$repeat"); do
    measure larkspan_http_current "$larkspan"
    measure wget_current "$wget_mirror"
    measure engine_http_current "$(engine "http://127.0.0.1:$port/" "$work/mirror-engine-http")"
  done
fi
summarize

ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}x' if b > 0 else 'n/a')" "$1" "$2"; }
echo
row() { # label ours reference
  printf "  %-22s %-14s %8s %8s\n" "$1" "$3" "$(ratio "${seconds[$2]}" "${seconds[$3]}")" "$(ratio "${peak[$2]}" "${peak[$3]}")"
}
echo "Ratios (ours / reference: time, peak memory); console = the whole program, engine = the updater alone:"
row "console cold" larkspan_cold rsync_cold
row "engine cold" engine_cold rsync_cold
row "console cold" larkspan_cold rsync_fsync_cold
row "engine cold" engine_cold rsync_fsync_cold
row "console up to date" larkspan_current rsync_current
row "engine up to date" engine_current rsync_current
row "console 1% changed" larkspan_1pct rsync_1pct
row "engine 1% changed" engine_1pct rsync_1pct
if [ -n "$nginx" ]; then
  row "console http cold" larkspan_http_cold wget_cold
  row "engine http cold" engine_http_cold wget_cold
  row "console http current" larkspan_http_current wget_current
  row "engine http current" engine_http_current wget_current
fi
most=0
for name in "${!peak[@]}"; do
  case $name in larkspan*|engine*) if [ "${peak[$name]}" -gt "$most" ]; then most=${peak[$name]}; fi ;; esac
done
echo "Peak memory of the updater: $((most / 1024)) MB at most (target: under 64 MB)"
