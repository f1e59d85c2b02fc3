#!/usr/bin/env bash
# Lookup throughput where the service costs next to nothing: nginx answers every request with one
# fixed hit, so what is measured is the client side. In one run, against the same nginx:
# `lookup_bench` (whole jobs, 20 slots, delay 0, both files written; the lookup loop alone, 20 slots),
# `wrk -c 20` as the ceiling, and a plain Go program doing the same job (bench/go_baseline) as the
# yardstick. With `perf` installed, a second job run is counted by `perf stat` for system calls
# and context switches per lookup.
#
#   bench/lookup_peer.sh [benchmark flags...]
#
# Needs nginx (Debian `nginx-light`), wrk and Go (Debian `golang-go`); `scripts/setup bench`
# installs them. Builds the `release` preset (build/release) unless NORVU_NO_BUILD is set;
# NORVU_BUILD_DIR names another, already configured build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${NORVU_BUILD_DIR:-$here/build/release}"
if [[ -z "${NORVU_NO_BUILD:-}" ]]; then
  if [[ -z "${NORVU_BUILD_DIR:-}" ]]; then (cd "$here" && cmake --preset release >/dev/null); fi
  cmake --build "$build" --target lookup_bench >/dev/null
fi
work="$(mktemp -d)"
nginx_pid=""
cleanup() {
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The Go yardstick is built here, its module cache kept in the build folder.
(cd "$here/bench/go_baseline" &&
  GOCACHE="$build/go-cache" GOFLAGS=-mod=mod go build -o "$build/go-baseline" .)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
  echo 18765)
answer='<?xml version="1.0" encoding="utf-8"?>\n<string xmlns="http://tempuri.org/">{"retcode":"1","retmsg":"查询成功","barcode":"6901028941068","item_name":"苏打饼干","unit_no":"袋","item_size":"400g","item_area":"中国","birth_com":"示例食品有限公司","birth_doc":"SC10000000000001","inprice":"5.20","sellprice":"6.80","item_class":""}</string>'
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log crit;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    location / { default_type "text/xml; charset=utf-8"; return 200 '$answer'; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

export NORVU_BENCH_PEER="127.0.0.1:$port" NORVU_GO_BASELINE="$build/go-baseline"
"$build/lookup_bench" "$@"
if command -v perf >/dev/null; then
  echo "--- perf stat over one job run (system calls and switches of the program alone)"
  NORVU_GO_BASELINE="" NORVU_NO_WRK=1 perf stat -e 'raw_syscalls:sys_enter,context-switches' \
    "$build/lookup_bench" --benchmark_filter=BM_Job --benchmark_min_time=5 2>&1 |
    grep -E 'BM_Job|sys_enter|context-switches|vs wrk'
fi
