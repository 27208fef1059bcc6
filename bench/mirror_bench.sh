#!/usr/bin/env bash
# mirror_bench.sh — times the updater (the real console program) against rsync
# and wget on a large generated tree, in one run, and prints the ratios.
#
#   bench/mirror_bench.sh [build-dir]      (default build/rel; built when missing)
#
# Environment: BENCH_DIR (default /work/tmp-bench; removed afterwards),
# BENCH_SMALL (number of small files, default 4994), BENCH_LARGE (number of
# large files of 50-200 MB, default 10), BENCH_CASES (default "folder http
# https proxy": from a folder against rsync; over http, over https and through
# tinyproxy against wget). Both tools read a warm page cache; the updater also
# makes every file durable (fsync), rsync and wget do not (rsync --fsync is
# timed too). Each step starts after a sync.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/rel}
work=${BENCH_DIR:-/work/tmp-bench}
small=${BENCH_SMALL:-4994}
large=${BENCH_LARGE:-10}
cases=" ${BENCH_CASES:-folder http https proxy} "
case_on() { [[ $cases == *" $1 "* ]]; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target Larkspan-Console larkspan-index larkspan_bundle mirror_once >/dev/null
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
# $repeat rounds, each removing the given folders (a space-separated list, may
# be empty) and then timing each name with its command line in turn.
rounds() { # folders name command [name command ...]
  local folders=$1 round i
  shift
  local steps=("$@")
  for round in $(seq "$repeat"); do
    for i in $folders; do rm -rf "$i"; done
    for ((i = 0; i < ${#steps[@]}; i += 2)); do measure "${steps[i]}" "${steps[i + 1]}"; done
  done
}
larkspan="cd '$app' && exec ./Larkspan-Console -u -k -c '$app/updater.ini'"
# The engine alone, with the filters the console's catalogue gives.
engine() { # source target: the command line
  echo "exec '$build/bench/mirror_once' '$1' '$2' index/u0607g.xml 'ComponentID=AVS;CORE:Lang=en'" \
    "index/u1313g.xml 'App=LPX 3.2.0.153:Lang=en:Target=1:ComponentID=Updater;VESK;LPXC'"
}

if case_on folder; then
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
fi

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
summarize

ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}x' if b > 0 else 'n/a')" "$1" "$2"; }
echo
row() { # label ours reference
  if [ -z "${seconds[$2]:-}" ] || [ -z "${seconds[$3]:-}" ]; then return; fi
  printf "  %-22s %-16s %8s %8s\n" "$1" "$3" "$(ratio "${seconds[$2]}" "${seconds[$3]}")" "$(ratio "${peak[$2]}" "${peak[$3]}")"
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
row "console http cold" larkspan_http_cold wget_cold
row "engine http cold" engine_http_cold wget_cold
row "console http current" larkspan_http_current wget_current
row "engine http current" engine_http_current wget_current
row "console https cold" larkspan_https_cold wget_https_cold
row "engine https cold" engine_https_cold wget_https_cold
row "console proxy cold" larkspan_proxy_cold wget_proxy_cold
most=0
for name in "${!peak[@]}"; do
  case $name in larkspan*|engine*) if [ "${peak[$name]}" -gt "$most" ]; then most=${peak[$name]}; fi ;; esac
done
echo "Peak memory of the updater: $((most / 1024)) MB at most (target: under 64 MB)"
