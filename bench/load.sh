#!/usr/bin/env bash
# The local API under load, against the optimised program and fake-central:
#  1. /api/stats latency with 50 pollers while a 20-worker job runs at full speed (delay 0):
#     back to back on keep-alive connections, then once a second each like the console page;
#  2. 200 simultaneous /api/start requests: exactly one job;
#  3. 500 idle keep-alive connections: fresh polls are still answered at once;
#  4. a pasted list of 20 MB is accepted.
#
#   bench/load.sh [seconds per latency run (default 10)]
#
# Builds the `release` preset (build/release) unless NORVU_NO_BUILD is set; NORVU_BUILD_DIR names
# another, already configured build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${NORVU_BUILD_DIR:-$here/build/release}"
seconds="${1:-10}"
if [[ -z "${NORVU_NO_BUILD:-}" ]]; then
  if [[ -z "${NORVU_BUILD_DIR:-}" ]]; then (cd "$here" && cmake --preset release >/dev/null); fi
  cmake --build "$build" --target norvu-collector fake-central load_client >/dev/null
fi
client="$build/load_client"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# shellcheck source=bench/wait_for.sh
source "$here/bench/wait_for.sh"

"$build/fake-central" -hit-rate 0.6 >"$work/fake.out" 2>"$work/fake.err" &
pids+=($!)
disown
fake="$(wait_for "$work/fake.out" 's/.*listening on \(http:\/\/[0-9.:]*\).*/\1/p')"
mkdir "$work/app"
(cd "$work/app" && exec env HTTP_PROXY="$fake" http_proxy="$fake" NO_PROXY= no_proxy= NORVU_SDOGID=load \
  "$build/norvu-collector" -no-open -addr 127.0.0.1:0 >"$work/app.out" 2>"$work/app.err") &
pids+=($!)
disown
addr="$(wait_for "$work/app.out" 's/.*http:\/\/\([0-9.:]*\)\/.*/\1/p')"
echo "program at $addr, fake central library at $fake"

echo "== 1. /api/stats under a full-speed job, 50 pollers back to back, ${seconds} s"
"$client" "$addr" job '{"mode":"range","start_body":"690100000000","end_body":"690104999999","concurrency":20,"delay_ms":0}' >/dev/null
"$client" "$addr" stats 50 "$seconds" 0
echo "== 1b. the same, each poller once a second"
"$client" "$addr" stats 50 "$seconds" 1000
"$client" "$addr" stop

echo "== 2. 200 simultaneous starts"
"$client" "$addr" starts 200
"$client" "$addr" stop

echo "== 3. 500 idle keep-alive connections"
"$client" "$addr" idle 500 200

echo "== 4. a pasted list of 20 MB"
"$client" "$addr" biglist 20
"$client" "$addr" stop
