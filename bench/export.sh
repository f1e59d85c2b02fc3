#!/usr/bin/env bash
# Delivery throughput: a products file of N records (default 2,000,000, about 675 MB) sent through
# /api/export.csv, /api/download and /api/export.xlsx of the optimised program to
# `curl -o /dev/null`, with the program's resident memory while it streams. Target for the CSV
# export: <= 1.0 s, <= 20 MiB; for the workbook: bounded memory (aim <= 64 MiB). The workbook is
# built in $TMPDIR (default /tmp) first: it needs about 3 GB there for 2,000,000 records.
#
# The products file is named by a job of the program's own first (bench/products_app.sh).
#
#   bench/export.sh [records]          BUILD=<build dir> (default build/release) must hold
#                                      norvu-collector, fake-central and gen_data.
#   NORVU_BIN=build/windows/norvu-collector.exe bench/export.sh
#                                      the Windows program under wine64 (the fake and the
#                                      generator still come from BUILD)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${BUILD:-$here/build/release}" && pwd)"
n="${1:-2000000}"
bin="$(realpath -m "${NORVU_BIN:-$build/norvu-collector}")"
for exe in "$bin" "$build/fake-central" "$build/gen_data"; do
  [ -f "$exe" ] || { echo "missing $exe (cmake --preset release; cmake --build build/release)" >&2; exit 2; }
done
runner=()
if [[ $bin == *.exe ]]; then
  runner=("${NORVU_WINE:-/usr/lib/wine/wine64}")
  export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/norvu-wine}" WINEDEBUG=-all
fi

work="$(mktemp -d -t norvu-export.XXXXXX)"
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
start_program_with_products

measure() {  # PATH NAME [RUNS]
  local best=999 cpu=999999 ccpu=999999 t c0 c cc runs="${3:-3}"
  for _ in $(seq 1 "$runs"); do
    echo 5 >"/proc/$app_pid/clear_refs"  # restart the peak-RSS count
    c0=$(cpu_ms)
    # curl's own CPU time too: on a busy machine the wall time says little, and on an idle one
    # the two processes run side by side on the two cores.
    read -r t cc < <( { TIMEFORMAT='%U %S'; time curl -s -o /dev/null -w '%{time_total} ' "${app}$1"; } 2>&1 |
                      tr '\n' ' ' | awk '{print $1, int(($2 + $3) * 1000)}')
    c=$(($(cpu_ms) - c0))
    best=$(awk -v a="$t" -v b="$best" 'BEGIN {print (a < b ? a : b)}')
    [ "$c" -lt "$cpu" ] && cpu=$c
    [ "$cc" -lt "$ccpu" ] && ccpu=$cc
  done
  printf '%-9s %s records, %d MB in: best of %d %.3f s (%.0f MB/s in), CPU program %d ms / curl %d ms, peak RSS %d KiB (idle %d KiB)\n' \
    "$2" "$n" $((size / 1000000)) "$runs" "$best" "$(awk -v s="$size" -v t="$best" 'BEGIN {print s / t / 1e6}')" \
    "$cpu" "$ccpu" "$(kib VmHWM)" "$idle"
}
idle=$(kib VmRSS)
measure api/export.csv export
measure api/download download
measure api/export.xlsx xlsx "${XLSX_RUNS:-1}"
