#!/usr/bin/env bash
# How a job fares against a library that limits its rate, with and without auto_throttle: the fake
# central library at 5 and 20 lookups per second, jobs of 10 and 20 workers with no delay, each run
# for a fixed time on a fresh working directory. For each run: the barcodes that ended as errors,
# the barcodes finished (answered: hit, miss or invalid) per minute, that rate as a share of the
# limit, the requests the library refused (429), and the interval the job ended at.
#
#   bench/throttle_bench.sh [seconds per run (default 60)] [extra fake-central flags...]
#
# e.g. `bench/throttle_bench.sh 60 -retry-after 1` for a library that says when to come back.
# Builds the `release` preset (build/release) unless NORVU_NO_BUILD is set; NORVU_BUILD_DIR names
# another, already configured build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${NORVU_BUILD_DIR:-$here/build/release}"
seconds="${1:-60}"
shift || true
fake_flags=("$@")
if [[ -z "${NORVU_NO_BUILD:-}" ]]; then
  if [[ -z "${NORVU_BUILD_DIR:-}" ]]; then (cd "$here" && cmake --preset release >/dev/null); fi
  cmake --build "$build" --target norvu-collector fake-central >/dev/null
fi
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/wait_for.sh
source "$here/bench/wait_for.sh"

# member JSON KEY: an integer member of /api/stats's "stats" (or of the fake's /stats).
member() { sed -n "s/.*\"$2\":\([0-9]*\).*/\1/p" <<<"$1" | head -1; }

# run LIMIT WORKERS THROTTLE: one measured run; prints a row of the table.
run() {
  local limit="$1" workers="$2" throttle="$3" dir="$work/run-$1-$2-$3"
  mkdir -p "$dir"
  "$build/fake-central" -rate-limit "$limit" "${fake_flags[@]}" >"$dir/fake.out" 2>"$dir/fake.err" &
  local fake_pid=$!
  pids+=("$fake_pid")
  local fake
  fake="$(wait_for "$dir/fake.out" 's/.*listening on \(http:\/\/[0-9.:]*\).*/\1/p')"
  (cd "$dir" && exec env HTTP_PROXY="$fake" http_proxy="$fake" NO_PROXY= no_proxy= NORVU_SDOGID=bench \
    "$build/norvu-collector" -no-open -addr 127.0.0.1:0 >"$dir/app.out" 2>"$dir/app.err") &
  local app_pid=$!
  pids+=("$app_pid")
  local addr
  addr="$(wait_for "$dir/app.out" 's/.*http:\/\/\([0-9.:]*\)\/.*/\1/p')"
  # More barcodes than the limit lets through in the time: the job is still running at the end.
  local job="{\"mode\":\"range\",\"start_body\":\"690100000000\",\"end_body\":\"690100099999\",\"concurrency\":$workers,\"delay_ms\":0,\"log_miss\":true,\"auto_throttle\":$throttle}"
  curl -s -o /dev/null -X POST --data "$job" "http://$addr/api/start"
  sleep "$seconds"
  local st fk
  st="$(curl -s "http://$addr/api/stats")"
  fk="$(curl -s "$fake/stats")"
  curl -s -o /dev/null -X POST "http://$addr/api/stop"
  local finished=$(($(member "$st" hits) + $(member "$st" miss) + $(member "$st" invalid)))
  local per_min=$((finished * 60 / seconds))
  printf '| %5s/s | %7s | %13s | %6s | %14s | %9s %% | %7s | %8s ms |\n' "$limit" "$workers" "$throttle" \
    "$(member "$st" errors)" "$per_min" "$((per_min * 100 / (limit * 60)))" \
    "$(member "$fk" rate_limited)" "$(member "$st" interval_ms)"
  kill -9 "$app_pid" "$fake_pid" 2>/dev/null || true
  wait "$app_pid" "$fake_pid" 2>/dev/null || true
  pids=()
}

echo "${seconds} s per run; fake-central flags: -rate-limit N ${fake_flags[*]:-}; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| limit   | workers | auto_throttle | errors | finished / min | of limit | 429s    | interval    |"
echo "|---------|---------|---------------|--------|----------------|----------|---------|-------------|"
for limit in 5 20; do
  for workers in 10 20; do
    for throttle in false true; do run "$limit" "$workers" "$throttle"; done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
