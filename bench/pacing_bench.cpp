// Pacing accuracy: a job of 200 lookups with a delay of 100 ms and 5 workers, against the fake
// central library served in this process. The arrival times of the lookups at the fake give the
// mean interval, which should lie within 1 % of the delay however many workers there are, and
// the first arrival, which should come one delay after the start. Takes about 20 seconds.
//
//   pacing_bench [benchmark flags]     (runs in a fresh temporary working directory)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "job/collector.h"
#include "tools/fake_central_service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLookups = 200;
constexpr int kDelayMs = 100;

void BM_Pacing(benchmark::State& state) {
  auto listener = norvu::Listener::listen("127.0.0.1:0");
  if (!listener) {
    state.SkipWithError(listener.error().message.c_str());
    return;
  }
  norvu::fake::FakeCentral fake(norvu::fake::Options{});
  std::mutex arrivalsMu;
  std::vector<Clock::time_point> arrivals;
  norvu::Handler handler = [&](norvu::ResponseWriter& w, const norvu::Request& r) {
    {
      std::lock_guard lock(arrivalsMu);
      arrivals.push_back(Clock::now());
    }
    fake.serve(w, r);
  };
  std::thread server([&] { (*listener)->serve(handler, [](const std::string&) {}); });

  const std::string proxy = "http://" + (*listener)->boundAddress();
  setenv("HTTP_PROXY", proxy.c_str(), 1);
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("NO_PROXY", "", 1);
  setenv("no_proxy", "", 1);
  auto dir = std::filesystem::temp_directory_path() / ("pacing-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  auto collector = norvu::newCollector("bench");

  norvu::JobReq job;
  job.Mode = "list";
  for (int i = 0; i < kLookups; ++i) job.List += std::to_string(100000 + i) + "\n";
  job.Concurrency = 5;
  job.DelayMs = kDelayMs;

  for (auto _ : state) {
    arrivals.clear();
    auto started = Clock::now();
    if (norvu::Status st = collector->start(job); !st.ok()) {
      state.SkipWithError(st.error().message.c_str());
      break;
    }
    while (collector->isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(arrivalsMu);
    if (arrivals.size() != kLookups) {
      state.SkipWithError("not every barcode was looked up once");
      break;
    }
    auto ms = [](Clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    double mean = ms(arrivals.back() - arrivals.front()) / (kLookups - 1);
    double worstGap = 0;
    for (size_t i = 1; i < arrivals.size(); ++i)
      worstGap = std::max(worstGap, ms(arrivals[i] - arrivals[i - 1]));
    state.counters["mean_interval_ms"] = mean;
    state.counters["error_pct"] = 100.0 * (mean - kDelayMs) / kDelayMs;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["first_after_start_ms"] = ms(arrivals.front() - started);
    if (std::abs(mean - kDelayMs) > kDelayMs * 0.01)
      state.SkipWithError("mean interval off by more than 1 %");
  }

  fake.shutdown();
  (*listener)->close();
  server.join();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Pacing)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
