# Sourced by the scripts that serve a folder over HTTP: nginx on a free port of
# 127.0.0.1, run as this user, with everything it writes in a folder of ours.
#
#   start_local_nginx <nginx> <work folder> <root folder> [extra http directives] [listen options]
#
# The listen options go after the address (e.g. "ssl", with ssl_certificate
# and ssl_certificate_key among the http directives).
#
# Sets nginx_pid and nginx_port and returns 0 once the server answers; returns 1
# when no port could be had (nginx_pid is then empty). stop_local_nginx ends it.
nginx_pid=""
nginx_port=""

start_local_nginx() {
  local binary=$1 work=$2 root=$3 extra=${4:-} listen=${5:-}
  mkdir -p "$work/tmp"
  for _attempt in 1 2 3 4 5; do
    nginx_port=$((20000 + RANDOM % 30000))
    {
      echo "daemon off; master_process off;"
      if [ "$(id -u)" = 0 ]; then echo "user root root;"; fi
      echo "pid $work/nginx.pid; error_log $work/error.log;"
      echo "events { worker_connections 64; }"
      echo "http { default_type application/octet-stream; $extra"
      for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $work/tmp;"; done
      echo "  server { listen 127.0.0.1:$nginx_port $listen; root $root; } }"
    } > "$work/nginx.conf"
    "$binary" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null; then return 0; fi
      if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
      sleep 0.05
    done
    stop_local_nginx
  done
  nginx_port=""
  return 1
}

stop_local_nginx() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  nginx_pid=""
}
