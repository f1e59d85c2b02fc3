# Sourced by the delivery benchmarks (export.sh, import.sh) after bench/wait_for.sh. The program
# delivers only a file that one of its own jobs named, so it is started against a fake central
# library, a one-lookup job names the products file, and N generated records are then written into
# that file (the job has closed it by then).
#
# Expects build, bin, n, work, pids and runner (an array, empty for the Linux program); sets fake,
# app (the console's URL), app_pid and size (the products file's bytes).
start_program_with_products() {
  "$build/fake-central" -hit-rate 1 >"$work/fake.out" 2>"$work/fake.err" &
  pids+=($!)
  fake="$(wait_for "$work/fake.out" 's/.*fake-central listening on //p')"

  (cd "$work" && exec env -u http_proxy -u no_proxy HTTP_PROXY="$fake" NO_PROXY= NORVU_SDOGID=bench \
    "${runner[@]}" "$bin" -no-open -addr 127.0.0.1:0 >"$work/app.out" 2>"$work/app.err") &
  app_pid=$!
  pids+=($app_pid)
  app="$(wait_for "$work/app.out" 's/.*控制台: //p')"

  curl -s "${app}api/start" -d '{"mode":"list","list":"6901028941068","concurrency":1,"out_file":"products.jsonl"}' >/dev/null
  until curl -s "${app}api/stats" | grep -q '"running":false'; do sleep 0.05; done

  "$build/gen_data" products "$n" "$work/products.jsonl"
  size=$(stat -c %s "$work/products.jsonl")
  cat "$work/products.jsonl" >/dev/null  # into the page cache, as a file just written would be
}

cpu_ms() {  # user + system CPU time of the program so far
  awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$app_pid/stat"
}
kib() { awk '/^'"$1"':/ {print $2}' "/proc/$app_pid/status"; }  # the program's VmRSS, VmHWM, ... in KiB
