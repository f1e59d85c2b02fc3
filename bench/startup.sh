#!/usr/bin/env bash
# Start-up cost of the program with a large history: time from launch to the banner, peak
# resident memory up to then, and the resident memory once idle; then the same for an empty
# working directory. The program is started in a fresh temporary directory holding a generated
# collected.txt (LINES EAN-13 codes: KIND collected, consecutive as a range job writes them, or
# spread, one body in a hundred within 690-699), first without a history snapshot, then with the
# snapshot gen_data makes of it. Beside each file, the time `cat` takes to read it (page cache warm),
# and, when a third program is given, that program's start-up on the same file (an older build).
#
#   bench/startup.sh [program] [gen_data] [baseline]  (defaults: build/release/norvu-collector, build/release/gen_data)
#   LINES=10000000 RUNS=3 KINDS="collected spread" bench/startup.sh
#   bench/startup.sh build/windows/norvu-collector.exe      the Windows program, under wine64
#
# A Windows program runs under ${NORVU_WINE:-/usr/lib/wine/wine64} (WINEPREFIX as scripts/test-windows
# sets it). Wine's process is the program's own, so its memory figures include Wine's share.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/release/norvu-collector}")
gen=${2:-$root/build/release/gen_data}
baseline=${3:+$(realpath "$3")}
lines=${LINES:-10000000}
runs=${RUNS:-3}
kinds=${KINDS:-collected}

[[ -f $bin ]] || { echo "no program at $bin" >&2; exit 2; }
runner=()
if [[ $bin == *.exe ]]; then
  runner=("${NORVU_WINE:-/usr/lib/wine/wine64}")
  export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/norvu-wine}" WINEDEBUG=-all
  # Wine's server outlives each run by a few seconds, so only the first run pays for starting it.
  "$(dirname "${runner[0]}")/wineserver" -p10 2>/dev/null || true
fi
work=$(mktemp -d /tmp/norvu-startup.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# EAN-13 codes of kind $1 into $2; awk (consecutive only) when the generator was not built.
make_collected() {
  if [[ -x $gen ]]; then
    "$gen" "$1" "$lines" "$2"
  else
    awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) { b = sprintf("%012d", 690100000000 + i);
      s = 0; for (k = 1; k <= 12; k++) s += substr(b, k, 1) * (k % 2 ? 1 : 3);
      print b (10 - s % 10) % 10 } }' > "$2"
  fi
}

kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }

# One start in directory $1: prints "<ms to banner> <peak KiB> <idle KiB>". The banner is read
# through a FIFO with the shell's own read and clock, so polling adds no delay of its own.
measure() {
  local dir=$1 bin=$2 fifo=$1/stdout.fifo t0 t1 line rules=0
  rm -f "$fifo"; mkfifo "$fifo"
  t0=$EPOCHREALTIME
  (cd "$dir" && exec "${runner[@]}" "$bin" -no-open -addr 127.0.0.1:0 > "$fifo" 2> "$dir/stderr.txt" < /dev/null) &
  pid=$!
  exec 3< "$fifo"
  while IFS= read -r line <&3; do
    [[ $line == =====* ]] && (( ++rules == 2 )) && break  # the banner ends with its second rule
  done
  t1=$EPOCHREALTIME
  if (( rules < 2 )); then echo "no banner:" >&2; cat "$dir/stderr.txt" >&2; exit 1; fi
  local peak; peak=$(kib "$pid" VmHWM)
  sleep 1
  local idle; idle=$(kib "$pid" VmRSS)
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
  exec 3<&-
  echo "$(( (${t1/./} - ${t0/./}) / 1000 )) $peak $idle"
}

report() {
  local label=$1 dir=$2 program=${3:-$bin}
  for ((i = 1; i <= runs; i++)); do
    read -r ms peak idle < <(measure "$dir" "$program")
    printf '%-44s run %d: banner after %5d ms, peak RSS %6.1f MiB, idle RSS %6.1f MiB\n' \
      "$label" "$i" "$ms" "$(echo "$peak / 1024" | bc -l)" "$(echo "$idle / 1024" | bc -l)"
  done
}

# The time cat takes to read the file, once the page cache holds it.
report_cat() {
  local label=$1 file=$2 t0 t1
  cat "$file" > /dev/null
  for ((i = 1; i <= runs; i++)); do
    t0=$EPOCHREALTIME
    cat "$file" > /dev/null
    t1=$EPOCHREALTIME
    printf '%-44s run %d: cat reads it in %5d ms\n' "$label" "$i" "$(( (${t1/./} - ${t0/./}) / 1000 ))"
  done
}

mkdir "$work/big" "$work/empty"
for kind in $kinds; do
  label="$kind $(( lines / 1000000 ))M lines"
  echo "generating $lines codes ($kind) ..." >&2
  make_collected "$kind" "$work/big/collected.txt"
  report_cat "$label" "$work/big/collected.txt"
  report "$label, no snapshot" "$work/big"
  [[ -n $baseline ]] && report "$label, baseline program" "$work/big" "$baseline"
  if [[ -x $gen ]] && "$gen" snapshot "$work/big/collected.txt" "$work/big/norvu-collector.history"; then
    report "$label, with snapshot" "$work/big"
  fi
  rm -f "$work/big/"*
done
report "no collected.txt" "$work/empty"
