#!/usr/bin/env bash
# What leaving empty blocks gains on a library whose products lie where companies number them:
# fake-central's companies catalogue over a 1,000,000-body range, one job without skip_empty_after
# and one for each N (20, 50, 100) and block size (1,000 and 10,000), all in one run, each job on a
# fresh working directory and a fresh fake, 20 lookups in flight unless told otherwise. For each job: the lookups the library answered (its own
# count), their share of the range, the hits found and their share of the hits the job without the
# option found, the blocks left early, and the job's time. A last job over 100,000 bodies that are
# all hits shows that the option then asks every body.
#
#   bench/skip_empty_bench.sh [seed (default 1)] [first body (default 690100000000)] [lookups in
#                             flight (default 20)]
#
# Builds the `release` preset (build/release) unless NORVU_NO_BUILD is set; NORVU_BUILD_DIR names
# another, already configured build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${NORVU_BUILD_DIR:-$here/build/release}"
seed="${1:-1}"
first="${2:-690100000000}"
inflight="${3:-20}"
last="$(printf '%012d' $((10#$first + 999999)))"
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
running() { grep -q '"running":true' <<<"$1"; }

all_hits=0
# job NAME FAKE_FLAGS START END N BLOCK: one job to its end; prints a row of the table.
job() {
  local name="$1" flags="$2" from="$3" to="$4" n="$5" block="$6" dir="$work/$1-$5-$6"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$build/fake-central" $flags >"$dir/fake.out" 2>"$dir/fake.err" &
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
  local body="{\"mode\":\"range\",\"start_body\":\"$from\",\"end_body\":\"$to\",\"concurrency\":$inflight,\"delay_ms\":0,\"auto_throttle\":false,\"skip_empty_after\":$n,\"block_size\":$block}"
  local t0 st
  t0="$(date +%s.%N)"
  curl -s -o /dev/null -X POST --data "$body" "http://$addr/api/start"
  st="$(curl -s "http://$addr/api/stats")"
  while running "$st"; do
    sleep 0.2
    st="$(curl -s "http://$addr/api/stats")"
  done
  local secs fk lookups hits total
  secs="$(echo "$(date +%s.%N) - $t0" | bc)"
  fk="$(curl -s "$fake/stats")"
  lookups="$(member "$fk" requests)"
  hits="$(member "$st" hits)"
  total="$(member "$st" total)"
  if [[ "$name" == without ]]; then all_hits="$hits"; fi
  local found="-"
  if ((all_hits > 0)) && [[ "$name" != every-hit ]]; then
    found="$(echo "scale=2; 100 * $hits / $all_hits" | bc) %"
  fi
  printf '| %-9s | %6s | %7s | %8s | %7s %% | %6s | %9s | %11s | %7.1f s |\n' "$name" "$n" "$block" \
    "$lookups" "$(echo "scale=2; 100 * $lookups / $total" | bc)" "$hits" "$found" \
    "$(member "$st" blocks_left)" "$secs"
  kill -9 "$app_pid" "$fake_pid" 2>/dev/null || true
  wait "$app_pid" "$fake_pid" 2>/dev/null || true
  pids=()
}

companies="-catalogue companies -seed $seed"
echo "range $first-$last, companies catalogue seed $seed, $inflight lookups in flight; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| job       |      N |   block |  lookups | of range |   hits | of hits   | blocks left |    time   |"
echo "|-----------|--------|---------|----------|----------|--------|-----------|-------------|-----------|"
job without "$companies" "$first" "$last" 0 1000
for block in 1000 10000; do
  for n in 20 50 100; do job "skip" "$companies" "$first" "$last" "$n" "$block"; done
done
job every-hit "-hit-rate 1" "$first" "$(printf '%012d' $((10#$first + 99999)))" 50 1000
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
