#!/usr/bin/env bash
# Sets up, builds and runs the main job: the console program mirrors the bundled
# demo update source into build/bin/Updates over HTTP from a local nginx that
# this script starts (from the source folder itself when no server can be
# started), twice: the first run retranslates every file, the second finds all
# of them up to date. Arguments, when given, go to the console program instead.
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

bin="$root/build/bin"
work="$root/build/run"
rm -rf "$work" "$bin/Updates"
mkdir -p "$work/nginx/tmp"
settings="$bin/updater.ini"
nginx_pid=""
cleanup() { if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT

# nginx on a free port of 127.0.0.1, run as this user, everything in build/run.
# NGINX names another binary ("none": use the folder).
nginx=${NGINX:-$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)}
if [ "$nginx" = none ]; then nginx=""; fi
if [ -n "$nginx" ]; then
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    {
      echo "daemon off; master_process off;"
      if [ "$(id -u)" = 0 ]; then echo "user root root;"; fi
      echo "pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;"
      echo "events { worker_connections 64; }"
      echo "http { access_log $work/nginx/access.log; default_type application/octet-stream;"
      for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $work/nginx/tmp;"; done
      echo "  server { listen 127.0.0.1:$port; root $bin/update_source; } }"
    } > "$work/nginx/nginx.conf"
    "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
      if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
      sleep 0.05
    done
    if kill -0 "$nginx_pid" 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      sed "s|^SourceCustomPath=.*|SourceCustomPath=http://127.0.0.1:$port/|" "$bin/updater.ini" > "$work/updater.ini"
      settings="$work/updater.ini"
      echo "Serving the demo update source at http://127.0.0.1:$port/ (nginx)"
      break
    fi
    cleanup
    nginx_pid=""
  done
fi
if [ "$settings" = "$bin/updater.ini" ]; then
  echo "No local web server could be started: mirroring the demo source from its folder."
fi

# "-k" runs as the shell does: the agreements count as accepted and the report
# lines are printed.
cd "$bin"
status=0
./Larkspan-Console -u -k -c "$settings" || status=$?
if [ "$status" != 0 ]; then echo "The first run ended with $status"; exit "$status"; fi
second=0
./Larkspan-Console -u -k -c "$settings" || second=$?
# 1: nothing changed, as it should be right after the first run.
if [ "$second" != 0 ] && [ "$second" != 1 ]; then echo "The second run ended with $second"; exit "$second"; fi
