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
cmake --build build -j "${JOBS:-$(nproc)}"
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
mkdir -p "$work"
settings="$bin/updater.ini"
. scripts/local_nginx.sh
trap stop_local_nginx EXIT

# NGINX names another binary ("none": use the folder).
nginx=${NGINX:-$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)}
if [ "$nginx" = none ]; then nginx=""; fi
if [ -n "$nginx" ] && start_local_nginx "$nginx" "$work/nginx" "$bin/update_source" "access_log $work/nginx/access.log;"; then
  sed "s|^SourceCustomPath=.*|SourceCustomPath=http://127.0.0.1:$nginx_port/|" "$bin/updater.ini" > "$work/updater.ini"
  settings="$work/updater.ini"
  echo "Serving the demo update source at http://127.0.0.1:$nginx_port/ (nginx)"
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
