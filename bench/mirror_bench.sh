#!/usr/bin/env bash
# mirror_bench.sh — times the updater (the real console program) against rsync
# and wget on generated trees of three sizes, in one run, and prints the
# ratios, the peak memory and the memory per listed file.
#
#   bench/mirror_bench.sh [build-dir]      (default build/rel, a Release build; built when missing)
#
# Environment: BENCH_DIR (default /work/tmp-bench; removed afterwards),
# BENCH_SIZES (files per tree, default "500 5000 50000"; small files of 1-80
# KB), BENCH_NET_SIZE (the tree the network cases use, default 5000; BENCH_LARGE
# large files of 50-200 MB, default 10, are added to it first), BENCH_CASES
# (default "folder pending http https proxy": from a folder against rsync; a
# 1%-changed run with 2 GiB of another program's unsynced writes pending; over
# http, over https and through tinyproxy against wget), BENCH_REPEAT (rounds,
# default 3); the folder case also times the console's start-up and shutdown
# without a run (no "-u"). Both tools read a warm page cache; the updater also makes every
# file durable, rsync and wget do not (rsync --fsync is timed too). Each step
# starts after a sync (but the pending-writes one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/rel}
work=${BENCH_DIR:-/work/tmp-bench}
sizes=${BENCH_SIZES:-500 5000 50000}
net_size=${BENCH_NET_SIZE:-5000}
large=${BENCH_LARGE:-10}
cases=" ${BENCH_CASES:-folder pending http https proxy} "
case_on() { [[ $cases == *" $1 "* ]]; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target Larkspan-Console larkspan-index larkspan_bundle mirror_once >/dev/null
# The console's folder links to the build's lib/, wherever the benchmark is started from.
build=$(cd "$build" && pwd)
for tool in rsync wget /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "mirror_bench: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
nginx=$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)
tinyproxy=$(command -v tinyproxy || ls /usr/sbin/tinyproxy /usr/bin/tinyproxy 2>/dev/null | head -1 || true)

rm -rf "$work"
mkdir -p "$work"
. "$root/scripts/local_nginx.sh"
tinyproxy_pid=""
cleanup() {
  stop_local_nginx
  if [ -n "$tinyproxy_pid" ]; then kill "$tinyproxy_pid" 2>/dev/null || true; wait "$tinyproxy_pid" 2>/dev/null || true; fi
  rm -f "$work/pending.bin"
  if [ -z "${BENCH_KEEP:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# A tree of $2 small files (every one differs), and with $3 large ones.
generate() { # root small large
python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1)
block = os.urandom(1 << 20)
def write(path, size):
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        salt = os.urandom(16)  # every file differs
        f.write(salt[:min(16, size)])
        left = size - min(16, size)
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
for i in range(small - 1):
    write(f"{root}/bases/d{i % 100:02d}/f{i:05d}.dat", rng.randint(1024, 80 * 1024))
for i in range(large):
    write(f"{root}/bases/large/l{i:02d}.dat", (50 + 150 * i // max(1, large - 1)) << 20)
write(f"{root}/updaters/updcfg.xml", 70)
PY
}
index() {
  mkdir -p "$work/source/index"
  "$build/bin/larkspan-index" --root "$work/source" --output "$work/source/index/u0607g.xml" \
    --file 'bases/*' --comp AVS >/dev/null
  "$build/bin/larkspan-index" --root "$work/source" --output "$work/source/index/u1313g.xml" \
    --file 'updaters/*' --comp Updater >/dev/null
}
describe() {
  local files bytes
  files=$(find "$work/source" -type f | wc -l)
  bytes=$(du -sb "$work/source" | cut -f1)
  echo "Tree: $files files, $((bytes / 1048576)) MiB"
}

# The console program in a folder of its own, with its bundle.
app="$work/app"
mkdir -p "$app"
ln "$build/bin/Larkspan-Console" "$app/" 2>/dev/null || cp "$build/bin/Larkspan-Console" "$app/"
ln -s "$build/bin/lib" "$app/lib"
for f in config.esm rules.xml updater.xml locale_ui.ini locale_products.ini license.txt vesk.txt; do
  cp "$build/bin/$f" "$app/"
done
settings() { # source-address mirror-folder [connection settings]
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
${3:-UseProxyServer=false}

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
  if [ -z "${NO_SYNC:-}" ]; then sync; fi
  # Timed to the microsecond here (time's own figure has two decimals, too
  # coarse for the small trees); time gives the peak memory.
  local began=$EPOCHREALTIME
  /usr/bin/time -f "%e %M" -o "$out" bash -c "$command" >/dev/null 2>"$work/err.$name" || status=$?
  local ended=$EPOCHREALTIME
  local s m
  read -r _ m < <(tail -1 "$out")
  s=$(awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')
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
    printf "  %-22s median %7.3f s of [%s ]  %8d KB peak\n" "$name" "${seconds[$name]}" "${samples[$name]}" "${peak[$name]}"
  done
}
# $repeat rounds, each removing the given folders (a space-separated list, may
# be empty) and then timing each name with its command line in turn. The
# filesystem makes whoever creates files first after a large removal pay for
# it (inodes freed moments ago are passed over): the order turns each round,
# so each tool comes first as often as the others.
rounds() { # folders name command [name command ...]
  local folders=$1 round i
  shift
  for round in $(seq "$repeat"); do
    for i in $folders; do rm -rf "$i"; done
    turning "$round" "$@"
  done
}
# Each name timed with its command line once, starting at the round's turn.
turning() { # round name command [name command ...]
  local round=$1 i k
  shift
  local steps=("$@")
  local count=$((${#steps[@]} / 2))
  for ((k = 0; k < count; k++)); do
    i=$(( (k + round - 1) % count * 2 ))
    measure "${steps[i]}" "${steps[i + 1]}"
  done
}
larkspan="cd '$app' && exec ./Larkspan-Console -u -k -c '$app/updater.ini'"
larkspan_startup="cd '$app' && exec ./Larkspan-Console -k -c '$app/updater.ini'"
# The engine alone, with the filters the console's catalogue gives.
engine() { # source target: the command line
  echo "exec '$build/bench/mirror_once' '$1' '$2' index/u0607g.xml 'ComponentID=AVS;CORE:Lang=en'" \
    "index/u1313g.xml 'App=LPX 3.2.0.153:Lang=en:Target=1:ComponentID=Updater;VESK;LPXC'"
}

# Each round one file in a hundred changes (other files each round).
change_one_percent() { # offset
  python3 - "$work/source" "$1" <<'PY'
import os, sys
root, offset = sys.argv[1], int(sys.argv[2])
names = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "bases")) for f in fs)
for path in names[offset % 100::100]:
    with open(path, "r+b") as f:
        f.write(os.urandom(16))
PY
  index
}

folder_cases() { # size
  local n=$1 round
  echo "From the folder, $n files ($repeat rounds each)..."
  settings "$work/source" "$work/mirror"
  local steps=("larkspan_cold_$n" "$larkspan"
               "rsync_cold_$n" "exec rsync -a '$work/source/' '$work/rsync/'"
               "rsync_fsync_cold_$n" "exec rsync -a --fsync '$work/source/' '$work/rsync-fsync/'"
               "engine_cold_$n" "$(engine "$work/source" "$work/mirror-engine")")
  rounds "$work/mirror $work/rsync $work/rsync-fsync $work/mirror-engine" "${steps[@]}"
  for round in $(seq "$repeat"); do
    # Up to date, and the console's fixed cost: the same start-up and shutdown without "-u".
    turning "$round" "larkspan_current_$n" "$larkspan" \
      "rsync_current_$n" "exec rsync -a -n '$work/source/' '$work/rsync/'" \
      "engine_current_$n" "$(engine "$work/source" "$work/mirror-engine")" \
      larkspan_startup "$larkspan_startup"
  done
  for round in $(seq "$repeat"); do
    change_one_percent "$round"
    turning "$round" "larkspan_1pct_$n" "$larkspan" \
      "rsync_1pct_$n" "exec rsync -a '$work/source/' '$work/rsync/'" \
      "rsync_fsync_1pct_$n" "exec rsync -a --fsync '$work/source/' '$work/rsync-fsync/'" \
      "engine_1pct_$n" "$(engine "$work/source" "$work/mirror-engine")"
  done
}

# A 1%-changed run with 2 GiB of another program's writes left unsynced in
# the same filesystem, against the same run without them (interleaved).
pending_case() { # size
  local n=$1 round
  echo "1% changed with 2 GiB of unsynced writes pending, $n files ($repeat rounds each)..."
  settings "$work/source" "$work/mirror"
  if [ ! -d "$work/mirror" ]; then NO_SYNC= measure "larkspan_first_$n" "$larkspan"; fi
  for round in $(seq "$repeat"); do
    change_one_percent $((round + 40))
    measure "larkspan_1pct_quiet_$n" "$larkspan"
    change_one_percent $((round + 60))
    sync
    dd if=/dev/zero of="$work/pending.bin" bs=1M count=2048 status=none
    NO_SYNC=1 measure "larkspan_1pct_pending_$n" "$larkspan"
    rm -f "$work/pending.bin"
  done
}

network_cases() {
if { case_on http || case_on proxy; } && [ -n "$nginx" ] &&
   ! start_local_nginx "$nginx" "$work/nginx" "$work/source" "access_log off; sendfile on; autoindex on;"; then
  echo "mirror_bench: nginx could not be started; the HTTP rows are left out"
  nginx=""
fi
if case_on http && [ -n "$nginx" ]; then
  port=$nginx_port
  echo "Over HTTP from nginx ($repeat rounds each)..."
  settings "http://127.0.0.1:$port/" "$work/mirror-http"
  wget_mirror="exec wget -q --mirror -np -nH -e robots=off -P '$work/wget' 'http://127.0.0.1:$port/bases/'"
  engine_http="$(engine "http://127.0.0.1:$port/" "$work/mirror-engine-http")"
  rounds "$work/mirror-http $work/wget $work/mirror-engine-http" \
    larkspan_http_cold "$larkspan" wget_cold "$wget_mirror" engine_http_cold "$engine_http"
  rounds "" larkspan_http_current "$larkspan" wget_current "$wget_mirror" engine_http_current "$engine_http"
  rm -rf "$work/mirror-http" "$work/wget" "$work/mirror-engine-http"
fi

# Through tinyproxy as a company might set it up (at most 20 clients, a 60 s
# time-out, otherwise its defaults; it closes every client connection after
# one answer), the console against wget through the same proxy. Its log,
# which it syncs after every line, goes to /dev/null.
if case_on proxy && [ -n "$nginx" ] && [ -z "$tinyproxy" ]; then
  echo "mirror_bench: tinyproxy is missing (scripts/setup.sh installs it); the proxy rows are left out"
fi
if case_on proxy && [ -n "$nginx" ] && [ -n "$tinyproxy" ]; then
  port=$nginx_port
  mkdir -p "$work/tinyproxy"
  proxy_port=""
  for _attempt in 1 2 3 4 5; do
    candidate=$((20000 + RANDOM % 30000))
    printf 'Port %s\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\nLogFile "/dev/null"\nPidFile "%s"\n' \
      "$candidate" "$work/tinyproxy/tinyproxy.pid" > "$work/tinyproxy/tinyproxy.conf"
    "$tinyproxy" -d -c "$work/tinyproxy/tinyproxy.conf" >"$work/tinyproxy/out" 2>&1 &
    tinyproxy_pid=$!
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then proxy_port=$candidate; break; fi
      if ! kill -0 "$tinyproxy_pid" 2>/dev/null; then break; fi
      sleep 0.05
    done
    if [ -n "$proxy_port" ]; then break; fi
    kill "$tinyproxy_pid" 2>/dev/null || true; wait "$tinyproxy_pid" 2>/dev/null || true; tinyproxy_pid=""
  done
  if [ -z "$proxy_port" ]; then
    echo "mirror_bench: tinyproxy could not be started; the proxy rows are left out"
  else
    echo "Over HTTP from nginx through tinyproxy ($repeat rounds each)..."
    settings "http://127.0.0.1:$port/" "$work/mirror-proxy" "UseProxyServer=true
ByPassProxyServer=false
UseSpecifiedProxyServerSettings=true
AddressProxyServer=127.0.0.1
PortProxyServer=$proxy_port
UseAuthenticationProxyServer=false"
    wget_proxy="exec wget -q --mirror -np -nH -e robots=off -e use_proxy=on -e http_proxy=http://127.0.0.1:$proxy_port/ -P '$work/wget-proxy' 'http://127.0.0.1:$port/bases/'"
    rounds "$work/mirror-proxy $work/wget-proxy" larkspan_proxy_cold "$larkspan" wget_proxy_cold "$wget_proxy"
    rm -rf "$work/mirror-proxy" "$work/wget-proxy"
  fi
fi

# Over https from nginx with a certificate of its own authority, which the
# console and the engine trust through SSL_CERT_FILE and wget is given.
if case_on https && [ -n "$nginx" ]; then
  stop_local_nginx
  mkdir -p "$work/tls"
  cert="$work/tls/cert.pem"
  if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
         -addext subjectAltName=IP:127.0.0.1 -keyout "$work/tls/key.pem" -out "$cert" 2>/dev/null ||
     ! start_local_nginx "$nginx" "$work/nginx-tls" "$work/source" \
         "access_log off; autoindex on; ssl_certificate $cert; ssl_certificate_key $work/tls/key.pem;" ssl; then
    echo "mirror_bench: nginx could not be started with TLS; the HTTPS rows are left out"
  else
    port=$nginx_port
    echo "Over HTTPS from nginx ($repeat rounds each)..."
    settings "https://127.0.0.1:$port/" "$work/mirror-https"
    larkspan_tls="cd '$app' && SSL_CERT_FILE='$cert' exec ./Larkspan-Console -u -k -c '$app/updater.ini'"
    wget_https="exec wget -q --mirror -np -nH -e robots=off --ca-certificate='$cert' -P '$work/wget-https' 'https://127.0.0.1:$port/bases/'"
    engine_https="SSL_CERT_FILE='$cert' $(engine "https://127.0.0.1:$port/" "$work/mirror-engine-https")"
    rounds "$work/mirror-https $work/wget-https $work/mirror-engine-https" \
      larkspan_https_cold "$larkspan_tls" wget_https_cold "$wget_https" engine_https_cold "$engine_https"
  fi
fi
  stop_local_nginx
}

for n in $sizes; do
  rm -rf "$work/source" "$work/mirror" "$work/rsync" "$work/rsync-fsync" "$work/mirror-engine"
  echo "Generating $n files in $work/source ..."
  generate "$work/source" "$n" 0
  index
  describe
  if case_on folder; then folder_cases "$n"; fi
  if case_on pending && [ "$n" = "$net_size" ]; then pending_case "$n"; fi
  if [ "$n" = "$net_size" ] && { case_on http || case_on https || case_on proxy; }; then
    echo "Adding $large large files for the network cases ..."
    generate "$work/source" "$n" "$large"
    index
    describe
    network_cases
  fi
done
rm -rf "$work/mirror" "$work/rsync" "$work/rsync-fsync" "$work/mirror-engine"
summarize

ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}x' if b > 0 else 'n/a')" "$1" "$2"; }
echo
row() { # label ours reference
  if [ -z "${seconds[$2]:-}" ] || [ -z "${seconds[$3]:-}" ]; then return; fi
  printf "  %-26s %-24s %8s %8s\n" "$1" "$3" "$(ratio "${seconds[$2]}" "${seconds[$3]}")" "$(ratio "${peak[$2]}" "${peak[$3]}")"
}
echo "Ratios (ours / reference: time, peak memory); console = the whole program, engine = the updater alone:"
for n in $sizes; do
  echo " $n files:"
  row "console cold" "larkspan_cold_$n" "rsync_cold_$n"
  row "console cold" "larkspan_cold_$n" "rsync_fsync_cold_$n"
  row "engine cold" "engine_cold_$n" "rsync_fsync_cold_$n"
  row "console up to date" "larkspan_current_$n" "rsync_current_$n"
  row "engine up to date" "engine_current_$n" "rsync_current_$n"
  row "console 1% changed" "larkspan_1pct_$n" "rsync_1pct_$n"
  row "console 1% changed" "larkspan_1pct_$n" "rsync_fsync_1pct_$n"
  row "engine 1% changed" "engine_1pct_$n" "rsync_fsync_1pct_$n"
  row "console 1%, 2 GiB pending" "larkspan_1pct_pending_$n" "larkspan_1pct_quiet_$n"
done
echo " network ($net_size files and $large large ones):"
row "console http cold" larkspan_http_cold wget_cold
row "engine http cold" engine_http_cold wget_cold
row "console http current" larkspan_http_current wget_current
row "engine http current" engine_http_current wget_current
row "console https cold" larkspan_https_cold wget_https_cold
row "engine https cold" engine_https_cold wget_https_cold
row "console proxy cold" larkspan_proxy_cold wget_proxy_cold
# How far apart the ratios of one case are at the sizes measured.
spread() { # label ours reference
  local values=() n
  for n in $sizes; do
    if [ -n "${seconds[${2}_$n]:-}" ] && [ -n "${seconds[${3}_$n]:-}" ]; then
      values+=("$(python3 -c "import sys; print(float(sys.argv[1]) / max(float(sys.argv[2]), 1e-3))" "${seconds[${2}_$n]}" "${seconds[${3}_$n]}")")
    fi
  done
  [ "${#values[@]}" -ge 2 ] || return 0
  python3 - "$1" "${values[@]}" <<'PY'
import sys
v = [float(x) for x in sys.argv[2:]]
print("  %-26s ratios %s: the largest %.2f times the smallest" % (sys.argv[1], " ".join("%.2fx" % x for x in v), max(v) / min(v)))
PY
}
if [ -n "${seconds[larkspan_startup]:-}" ]; then
  echo "Console start-up and shutdown without a run: ${seconds[larkspan_startup]} s (median)"
fi
# The cost of each further file from one size to the next, ours and the
# reference's: what is left of a ratio once both tools' fixed costs are out.
per_file() { # label ours reference
  local previous="" n
  for n in $sizes; do
    if [ -n "$previous" ] && [ -n "${seconds[${2}_$n]:-}" ] && [ -n "${seconds[${2}_$previous]:-}" ] &&
       [ -n "${seconds[${3}_$n]:-}" ] && [ -n "${seconds[${3}_$previous]:-}" ]; then
      python3 - "$1" "$previous" "$n" "${seconds[${2}_$previous]}" "${seconds[${2}_$n]}" \
        "${seconds[${3}_$previous]}" "${seconds[${3}_$n]}" <<'PY'
import sys
label, a, b = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ours0, ours1, ref0, ref1 = (float(x) for x in sys.argv[4:8])
ours, ref = (ours1 - ours0) / (b - a) * 1e6, (ref1 - ref0) / (b - a) * 1e6
ratio = "%.2fx" % (ours / ref) if ref > 0 else "n/a"
print("  %-26s %6d to %6d files: %7.1f us a file against %7.1f: %s" % (label, a, b, ours, ref, ratio))
PY
    fi
    previous=$n
  done
}
echo "Across the sizes:"
spread "console cold" larkspan_cold rsync_fsync_cold
spread "console up to date" larkspan_current rsync_current
spread "console 1% changed" larkspan_1pct rsync_fsync_1pct
echo "Each further file:"
per_file "console cold" larkspan_cold rsync_fsync_cold
per_file "console up to date" larkspan_current rsync_current
per_file "console 1% changed" larkspan_1pct rsync_fsync_1pct
most=0
for name in "${!peak[@]}"; do
  case $name in larkspan*|engine*) if [ "${peak[$name]}" -gt "$most" ]; then most=${peak[$name]}; fi ;; esac
done
echo "Peak memory of the updater: $((most / 1024)) MB at most (target: under 64 MB)"
# Memory per listed file: the growth of the peak from the smallest tree to the largest.
first=$(printf '%s\n' $sizes | sort -n | head -1)
last=$(printf '%s\n' $sizes | sort -n | tail -1)
for what in larkspan_current larkspan_1pct larkspan_cold engine_current; do
  a=${peak[${what}_$first]:-} b=${peak[${what}_$last]:-}
  if [ -n "$a" ] && [ -n "$b" ] && [ "$last" -gt "$first" ]; then
    echo "  $what: $((a / 1024)) MB at $first files, $((b / 1024)) MB at $last: $(( (b - a) * 1024 / (last - first) )) bytes per file"
  fi
done
