// Starting the largest range job (5,000,000 bodies): the time start() takes and the memory the
// started job adds. The range's codes are made one by one as the feeder walks the list, so both
// should stay flat whatever the range's size (targets: 50 ms, 5 MiB). The job is paced at one
// lookup an hour and stopped at once, so no lookup is ever sent; the proxy variable points at a
// closed loopback port all the same.
//
//   range_start_bench [benchmark flags]     (runs in a fresh temporary working directory)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "job/collector.h"

namespace {

long long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

norvu::JobReq rangeJob(int64_t bodies) {
  norvu::JobReq job;
  job.Mode = "range";
  char end[24];
  std::snprintf(end, sizeof end, "%012lld", static_cast<long long>(bodies - 1));
  job.StartBody = "000000000000";
  job.EndBody = end;
  job.DelayMs = 3'600'000;
  job.OutFile = "products.jsonl";
  return job;
}

void BM_RangeStart(benchmark::State& state) {
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("NO_PROXY", "", 1);
  setenv("no_proxy", "", 1);
  auto dir =
      std::filesystem::temp_directory_path() / ("range-start-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  auto collector = norvu::newCollector("bench");
  const int64_t bodies = state.range(0);
  long long worstRss = 0;
  for (auto _ : state) {
    long long before = rssKiB();
    auto t0 = std::chrono::steady_clock::now();
    norvu::Status st = collector->start(rangeJob(bodies));
    auto elapsed = std::chrono::steady_clock::now() - t0;
    if (!st.ok()) {
      state.SkipWithError(st.error().message.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the run and its workers are up
    worstRss = std::max(worstRss, rssKiB() - before);
    collector->stop();
    while (collector->isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["rss_added_KiB"] = static_cast<double>(worstRss);
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_RangeStart)
    ->Arg(5'000'000)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
