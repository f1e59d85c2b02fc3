#!/usr/bin/env bash
# Import memory and time: a products file of N records (default 2,000,000, about 685 MB) sent by
# /api/import of the optimised program to the fake goods archive, whole and with hits_only, with
# the program's peak resident memory above what it held idle. Target: <= 64 MiB above idle (the
# upload is read from the file as it goes out). The fake keeps what it receives, so its own memory
# grows with the file; only the program's is measured. The upload must reach the fake within the
# import's 60-second exchange limit.
#
# Like export.sh, a job of the program's own names the products file first (bench/products_app.sh).
#
#   bench/import.sh [records]          BUILD=<build dir> (default build/release) must hold
#                                      norvu-collector, fake-central, fake-goods and gen_data.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${BUILD:-$here/build/release}" && pwd)"
n="${1:-2000000}"
bin="$build/norvu-collector"
for exe in "$bin" "$build/fake-central" "$build/fake-goods" "$build/gen_data"; do
  [ -f "$exe" ] || { echo "missing $exe (cmake --preset release; cmake --build build/release)" >&2; exit 2; }
done

work="$(mktemp -d -t norvu-import.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/wait_for.sh
source "$here/bench/wait_for.sh"

# shellcheck source=bench/products_app.sh
source "$here/bench/products_app.sh"
runner=()
start_program_with_products
"$build/fake-goods" >"$work/goods.out" 2>"$work/goods.err" &
pids+=($!)
goods="$(wait_for "$work/goods.out" 's/.*fake-goods listening on //p')"

measure() {  # NAME HITS_ONLY
  echo 5 >"/proc/$app_pid/clear_refs"  # restart the peak-RSS count
  local idle c0 t answer
  idle=$(kib VmRSS)
  c0=$(cpu_ms)
  answer=$(curl -s -o "$work/answer" -w '%{http_code} %{time_total}' "${app}api/import" \
    -d '{"api_url":"'"$goods"'","username":"admin","password":"admin123","hits_only":'"$2"'}')
  t=${answer#* }
  printf '%-9s %s records, %d MB: HTTP %s in %.2f s, CPU program %d ms, peak RSS %d KiB, idle %d KiB, above idle %d KiB; answer %s\n' \
    "$1" "$n" $((size / 1000000)) "${answer%% *}" "$t" $(($(cpu_ms) - c0)) "$(kib VmHWM)" "$idle" \
    $(($(kib VmHWM) - idle)) "$(head -c 200 "$work/answer")"
}
measure import false
measure hits_only true
