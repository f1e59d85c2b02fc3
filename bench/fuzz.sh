#!/usr/bin/env bash
# Runs every libFuzzer target (<folder>/*_fuzz.cpp) for a while, each from a
# small seed corpus and a dictionary of the tokens its input format uses.
#
#   bench/fuzz.sh [seconds per target (default 10)] [target ...]
#
# Needs clang. Builds the `fuzz` preset (ASan + UBSan) unless NORVU_NO_BUILD is set. Corpora grow
# in $NORVU_FUZZ_DIR (default build/fuzz/corpus) and are reused by later runs; a crash leaves its
# input in <target>.artifacts/ there (crash-*, leak-*, timeout-*; cleared by the next run of that
# target) and fails the script. Prints executions per target and in total. NORVU_FUZZ_JOBS runs
# that many targets at once (default 1).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
shift || true
build="$here/build/fuzz"
work="${NORVU_FUZZ_DIR:-$build/corpus}"
jobs="${NORVU_FUZZ_JOBS:-1}"

if [[ -z "${NORVU_NO_BUILD:-}" ]]; then
  (cd "$here" && cmake --preset fuzz >/dev/null && cmake --build build/fuzz >/dev/null)
fi

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in "$here"/*/*_fuzz.cpp; do
    [[ -f "$src" ]] && targets+=("$(basename "$src" .cpp)")
  done
fi

# seed <target> <name> <bytes as printf format>
seed() {
  mkdir -p "$work/$1"
  printf "$3" "${@:4}" >"$work/$1/seed-$2"
}

# dict <target> <token>...: one quoted token per line, as libFuzzer wants them.
dict() {
  local t="$1"
  shift
  : >"$work/$t.dict"
  for tok in "$@"; do printf '"%s"\n' "$tok" >>"$work/$t.dict"; done
}

line='{"barcode":"6901028941068","name":"禾丰纯牛奶","spec":"250ml","unit":"瓶","area":"浙江省杭州市","manufacturer":"A\\u0026B","license":"SC1","in_price":"1.20","sell_price":"2.50","status":"hit","retmsg":"查询成功","fetched_at":"2025-01-31T14:05:09+08:00","source":"central-library.example.com"}'
seed products_reader_fuzz line "%s\n%s\n" "$line" '{"barcode":"0690","status":"miss","retmsg":""}'
seed products_reader_fuzz odd '\xef\xbb\xbf%s\n\n  {"BARCODE":"1","name":null,"x":[1,{}]}\nnull\n{"barcode":1}\n' "$line"
seed products_reader_fuzz cut "%s\n%.120s" "$line" "$line"
dict products_reader_fuzz '{"barcode":"' '","name":"' '","status":"' '","source":"' '"}' '\\u0026' '\\u2028' '\\ud83d\\ude00' 'null' '\\\"' '\\\\'

seed jobreq_decode_fuzz console '{"mode":"range","start_body":"690100000000","end_body":"690100000999","list":"","sdog_id":"","concurrency":3,"delay_ms":300,"log_miss":false,"out_file":"products.jsonl"}'
seed jobreq_decode_fuzz console_options '{"mode":"range","start_body":"690100000000","end_body":"690100000999","list":"","sdog_id":"","concurrency":3,"delay_ms":0,"log_miss":false,"out_file":"products.jsonl","recheck_misses":true,"auto_throttle":true,"skip_empty_after":50,"block_size":1000}'
seed jobreq_decode_fuzz list '{"mode":"list","list":"6901028941068\\n6920202888883","Concurrency":-5,"DELAY_MS":null,"log_miss":true} trailing'
seed jobreq_decode_fuzz bad '{"concurrency":2.5}'
seed jobreq_decode_fuzz surrogate '{"mode":"bogus","list":"\\ud800","\\udc00":1,"out_file":"\\ud83d\\ude00"}'
dict jobreq_decode_fuzz mode start_body end_body list concurrency delay_ms log_miss out_file sdog_id recheck_misses auto_throttle skip_empty_after block_size true false null 2147483648 -2147483649 1e2 '\\u017f' '\\u212a' '\\ud800' '\\udc00'

seed import_decode_fuzz req '{"api_url":"http://192.168.1.10:8080/ping/","username":"admin","password":"p\\"w"}'
seed import_decode_fuzz login '{"token":"abc","error":{"message":"bad"}}'
seed import_decode_fuzz login2 '{"token":null,"error":null} {"x":1}'
seed import_decode_fuzz surrogate '{"token":"t\\ud800","error":{"message":"\\udc00"},"\\ud800":0,"username":"\\ud83d\\ude00"}'
dict import_decode_fuzz api_url username password token error message null true '\\ud800' '\\udc00'

seed lookup_answer_fuzz hit '<?xml version="1.0" encoding="utf-8"?>\r\n<string xmlns="http://tempuri.org/">{"retcode":"1","retmsg":"查询成功","item_name":" 纯牛奶\xe3\x80\x80","unit_no":"瓶"}</string>'
seed lookup_answer_fuzz miss '{"retcode":"0","retmsg":"参数异常","RETCODE":"1"}'
seed lookup_answer_fuzz two '<string>{}</string><string>{}</string>'
seed lookup_answer_fuzz html '<!DOCTYPE html>\r\n<html><body><h1>访问过于频繁</h1></body></html>'
dict lookup_answer_fuzz '<string' '</string>' '>' '\"1\"' retcode retmsg item_name unit_no item_size item_area birth_com birth_doc inprice sellprice '\xe9\x9d\x9e\xe5\x9b\xbd\xe6\xa0\x87' '\xe5\x8f\x82\xe6\x95\xb0\xe5\xbc\x82\xe5\xb8\xb8' '\xe3\x80\x80' '\xc2\xa0' '&amp;'

seed path_clean_fuzz a '/api/../api/./stats//'
seed path_clean_fuzz b 'api/stats/..'
dict path_clean_fuzz '/' '.' '..' '//' '/./' '/../'

seed range_fuzz a '\x10\x27\x00\x00\x00bytes=0-99,-5, 100-'
seed range_fuzz b '\x01\x00\x00\x00\x00bytes=-0'
dict range_fuzz 'bytes=' ',' '-' '9223372036854775807'

seed http_request_fuzz get 'GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\nGET /./api/stop?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n'
seed http_request_fuzz post 'POST /api/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n{"mode":"list","list":"12"}'
seed http_request_fuzz chunked 'POST /api/import HTTP/1.1\r\nHost: [::1]:8765\r\nTransfer-Encoding: chunked\r\nOrigin: http://evil.example\r\n\r\n5\r\n{"a":\r\n2\r\n1}\r\n0\r\n\r\n'
seed http_request_fuzz range 'GET / HTTP/1.0\r\nRange: bytes=0-10,20-\r\n\r\nHEAD /index.html HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n'
dict http_request_fuzz 'GET ' 'POST ' 'HEAD ' ' HTTP/1.1\x0d\x0a' ' HTTP/1.0\x0d\x0a' 'Host: 127.0.0.1\x0d\x0a' 'Content-Length: ' 'Transfer-Encoding: chunked\x0d\x0a' 'Connection: close\x0d\x0a' 'Range: bytes=' 'Origin: ' 'Sec-Fetch-Site: ' '\x0d\x0a\x0d\x0a' '/api/start' '/api/stop' '/api/stats' '/api/download' '/api/export.csv' '/api/import' '/index.html' '%2e%2e'

seed barcode_fuzz list '6901028941068\r\n6920202888883,0690;12a34\xef\xbc\x91\xef\xbc\x92'
seed barcode_fuzz body '690102894106'
dict barcode_fuzz '0' '9' '\xef\xbc\x90' ',' '\x0a'

seed csv_writer_fuzz row '\x07a,b\x00"q"\x00 lead\x00\\.\x00line\nbreak\x00\xe3\x80\x80x\x00\x00\x00\x00\x00\x00\x00tail '
dict csv_writer_fuzz ',' '\"' '\x0d' '\x0a' '\\.' '\xe3\x80\x80' '\xc2\x85' '\x00'

seed history_fuzz mix '+6901028941068\n06901028941068\n \xe3\x80\x80123\r\n#\n?6901028941068\n?123\n+123\n+abc\n999999999999999999\n9999999999999999999\n#\n+0\n?00\n'
seed history_fuzz ean '4006381333931\n4006381333932\n9999999999994\n0000000000000\n#\n@\n?4006381333931\n-4006381333931\n?4006381333931\n+4006381333931\n6901028941068\n=\n?6901028941068\n@\n'
seed history_fuzz blocks '0042949672955\n0042949672962\n0085899345975\n0042949672965\n#\n-0042949672962\n@\n?0042949672955\n?0042949672962\n'
dict history_fuzz '+' '-' '?' '#' '=' '@' '\x0a' '999999999999999999' '0000' '\x0d' '6901028941068' '9999999999994'

seed line_tail_fuzz cut "%s\n%.150s" "$line" "$line"
seed line_tail_fuzz whole "%s\n%s" "$line" "$line"
dict line_tail_fuzz '{"barcode":"' '"}' '\x0a' 'null'

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local t="$1"
  local exe="$build/$t"
  local log="$work/$t.log"
  rm -rf "$work/$t.artifacts"  # faults of earlier runs: kept only until the next run
  mkdir -p "$work/$t" "$work/$t.artifacts"
  local dictArg=()
  [[ -f "$work/$t.dict" ]] && dictArg=(-dict="$work/$t.dict")
  local rc=0
  (cd "$work" && "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$t.artifacts/" "${dictArg[@]}" "$work/$t") \
    >"$log" 2>&1 || rc=$?
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-22s %12s executions  rc %d\n' "$t" "${execs:-0}" "$rc"
  return "$rc"
}

status=0
total=0
summary="$work/summary.txt"
mkdir -p "$work"
: >"$summary"
running=0
pids=()
for t in "${targets[@]}"; do
  if [[ ! -x "$build/$t" ]]; then
    echo "missing $build/$t" >&2
    status=1
    continue
  fi
  run_one "$t" >>"$summary" &
  pids+=($!)
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
cat "$summary"
while read -r _ n _; do total=$((total + n)); done <"$summary"
echo "total executions: $total"
for t in "${targets[@]}"; do
  if compgen -G "$work/$t.artifacts/*" >/dev/null; then
    echo "FAULT in $t: $(ls "$work/$t.artifacts") (log: $work/$t.log)"
    status=1
  fi
done
exit "$status"
