// Lookup throughput: whole jobs (20 slots, delay 0, both files written) and the lookup loop alone
// (20 slots, the outcomes only counted), against fake-central (no added latency) or another server,
// and, for scale, wrk with 20 connections on 2 threads against the same service and the same kind
// of signed URL. The service is the ceiling for all; the ratio shows what the client side costs.
// Reports lookups per second, the program's CPU time and context switches per lookup and, for a
// job, the threads of the process while it runs.
//
//   lookup_bench [benchmark flags]      (fake-central is taken from beside this program, or from
//                                        $NORVU_FAKE_CENTRAL; wrk from PATH, skipped if absent)
//   NORVU_BENCH_PEER=127.0.0.1:8080 lookup_bench   (another server instead of the fake, e.g. one
//                                        that answers every request with a fixed answer body)
//   NORVU_NO_WRK=1 leaves wrk out (to count the program alone, e.g. under perf stat)
//   NORVU_GO_BASELINE=path lookup_bench  (also runs the plain Go program of bench/go_baseline
//                                        against the same service and compares with it;
//                                        bench/lookup_peer.sh sets all of this up with nginx)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "job/barcode.h"
#include "job/collector.h"
#include "lookup/central_library.h"
#include "lookup/lookup_loop.h"
#include "platform/clock.h"

extern char** environ;

namespace {

std::string gAddr;                                  // host:port of the fake
std::vector<std::pair<std::string, double>> rates;  // each benchmark's lookups per second

// Starts a child with stdout on a pipe; returns its pid and the read end.
pid_t spawnReading(const std::vector<std::string>& argv, FILE** out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  *out = fdopen(fds[0], "r");
  return pid;
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Voluntary and involuntary context switches of the whole process so far.
double contextSwitches() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw);
}

int threadCount() {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// 13-digit codes with a valid check digit, spread over the catalogue.
std::string codeFor(uint64_t i) {
  std::string code;
  norvu::ean13Check(std::to_string(690000000000ull + i % 1000000), code);
  return code;
}

// Hands the loop fresh barcodes and counts how they end; nothing is recorded.
struct CountingJob final : norvu::LoopJob {
  CountingJob(uint64_t first, int64_t count) : next_(first), left_(count) {}
  bool next(std::string& barcode) override {
    if (left_ == 0) return false;
    --left_;
    barcode = codeFor(next_++);
    return true;
  }
  void begin(const std::string&) override {}
  void end(std::vector<norvu::LoopOutcome>& outcomes) override {
    for (const norvu::LoopOutcome& o : outcomes) {
      ++ended;
      if (!o.result) ++failures;
    }
  }
  int64_t ended = 0, failures = 0;

 private:
  uint64_t next_;
  int64_t left_;
};

// One loop of 20 slots over kLoopBarcodes barcodes per iteration: the engine without the job's
// recording, the lookups as the program makes them.
constexpr int64_t kLoopBarcodes = 50000;

void BM_Loop(benchmark::State& state) {
  static uint64_t next = 0;
  const norvu::LoopSettings settings{
      .slots = 20, .protocol = norvu::centralLibrary("bench-sdogid"), .proxy = "http://" + gAddr};
  double cpu = 0, switches = 0;
  int64_t lookups = 0, failures = 0;
  for (auto _ : state) {
    CountingJob job(next, kLoopBarcodes);
    next += kLoopBarcodes;
    const double cpu0 = cpuSeconds(), switches0 = contextSwitches();
    norvu::LookupLoop(settings, job, norvu::CancelToken()).run();
    cpu += cpuSeconds() - cpu0;
    switches += contextSwitches() - switches0;
    lookups += job.ended;
    failures += job.failures;
  }
  state.SetItemsProcessed(lookups);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["cpu_us_per_lookup"] =
      cpu * 1e6 / static_cast<double>(std::max<int64_t>(lookups, 1));
  state.counters["switches_per_lookup"] =
      switches / static_cast<double>(std::max<int64_t>(lookups, 1));
}
BENCHMARK(BM_Loop)->UseRealTime()->Unit(benchmark::kSecond)->MinTime(5.0);

// One job of kJobBarcodes fresh barcodes per iteration (a range the collector has not seen), 20
// slots, no delay, every answer recorded, in a temporary working directory.
constexpr int64_t kJobBarcodes = 100000;

void BM_Job(benchmark::State& state) {
  static int64_t nextBody = 690000000000;
  const auto dir =
      std::filesystem::temp_directory_path() / ("lookup-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto oldDir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto collector = norvu::newCollector("bench-sdogid");
  norvu::JobReq job;
  job.Mode = "range";
  job.Concurrency = 20;
  job.LogMiss = true;
  double cpu = 0, switches = 0;
  int threads = 0;
  int64_t lookups = 0;
  for (auto _ : state) {
    job.StartBody = std::to_string(nextBody);
    job.EndBody = std::to_string(nextBody + kJobBarcodes - 1);
    nextBody += kJobBarcodes;
    const double cpu0 = cpuSeconds(), switches0 = contextSwitches();
    if (norvu::Status st = collector->start(job); !st.ok()) {
      state.SkipWithError(st.error().message.c_str());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    threads = std::max(threads, threadCount());
    while (collector->isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cpu += cpuSeconds() - cpu0;
    switches += contextSwitches() - switches0;
    const norvu::Stats s = collector->snapshot();
    lookups += s.Done - s.Skipped;
    if (s.Errors > 0) state.counters["errors"] = static_cast<double>(s.Errors);
  }
  state.SetItemsProcessed(lookups);
  state.counters["cpu_us_per_lookup"] =
      cpu * 1e6 / static_cast<double>(std::max<int64_t>(lookups, 1));
  state.counters["switches_per_lookup"] =
      switches / static_cast<double>(std::max<int64_t>(lookups, 1));
  state.counters["threads"] = threads;
  std::filesystem::current_path(oldDir);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Job)->UseRealTime()->Unit(benchmark::kSecond)->MinTime(10.0);

// Captures the lookup rate for the comparison with wrk.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates.emplace_back(r.benchmark_name(), it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double wrkRate() {
  // Left out where only the program is to be counted (perf stat over the whole process tree).
  if (const char* no = std::getenv("NORVU_NO_WRK"); no && *no) return 0;
  const std::string url = norvu::lookupURL("bench-sdogid", "6901028941068",
                                           norvu::timestampText(std::chrono::system_clock::now()));
  // The same request in origin form, straight to the fake.
  const std::string target = "http://" + gAddr + url.substr(url.find(norvu::kLookupPath));
  FILE* out = nullptr;
  const pid_t pid = spawnReading(
      {"wrk", "-c", "20", "-t", "2", "-d", "5s", "-H", "User-Agent: Mozilla/5.0", target}, &out);
  if (pid < 0 || out == nullptr) return 0;
  double rate = 0, requests = 0;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::fputs(line, stdout);
    std::sscanf(line, " Requests/sec: %lf", &rate);
    std::sscanf(line, " %lf requests in", &requests);
  }
  std::fclose(out);
  rusage ru{};
  wait4(pid, nullptr, 0, &ru);
  if (requests > 0) {
    const double cpu =
        ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("wrk CPU per request: %.1f us\n", cpu * 1e6 / requests);
  }
  return rate;
}

// The Go yardstick: the same job written plainly in Go, 20 goroutines, 200,000 lookups.
double goRate() {
  const char* program = std::getenv("NORVU_GO_BASELINE");
  if (program == nullptr || *program == '\0') return 0;
  const auto dir =
      std::filesystem::temp_directory_path() / ("lookup-bench-go-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  FILE* out = nullptr;
  const pid_t pid = spawnReading({program, "-n", "200000", "-c", "20", "-dir", dir.string()}, &out);
  double rate = 0;
  char line[256];
  while (out != nullptr && std::fgets(line, sizeof line, out)) {
    std::printf("go baseline %s", line);
    std::sscanf(line, "lookups/s: %lf", &rate);
  }
  if (out != nullptr) std::fclose(out);
  if (pid > 0) waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return rate;
}

std::string fakeCentralPath(const char* argv0) {
  if (const char* p = std::getenv("NORVU_FAKE_CENTRAL")) return p;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = argv0;
  return (self.parent_path() / "fake-central").string();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pid_t fake = -1;
  if (const char* peer = std::getenv("NORVU_BENCH_PEER"); peer && *peer) {
    gAddr = peer;
  } else {
    FILE* fakeOut = nullptr;
    fake = spawnReading({fakeCentralPath(argv[0])}, &fakeOut);
    char line[256] = "";
    if (fake < 0 || fakeOut == nullptr || !std::fgets(line, sizeof line, fakeOut)) {
      std::fprintf(stderr, "lookup_bench: cannot start fake-central\n");
      return 1;
    }
    gAddr = line;
    gAddr = gAddr.substr(gAddr.find("http://") + 7);
    while (!gAddr.empty() && (gAddr.back() == '\n' || gAddr.back() == '\r')) gAddr.pop_back();
  }

  setenv("HTTP_PROXY", ("http://" + gAddr).c_str(), 1);
  unsetenv("http_proxy");
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");

  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double wrk = wrkRate();
  const double go = goRate();
  for (const auto& [name, rate] : rates) {
    if (wrk > 0)
      std::printf("%s %.0f/s vs wrk %.0f/s: %.0f %%\n", name.c_str(), rate, wrk, 100 * rate / wrk);
    if (go > 0)
      std::printf("%s %.0f/s vs the Go program's %.0f/s: %.2fx\n", name.c_str(), rate, go,
                  rate / go);
  }
  if (fake > 0) {
    kill(fake, SIGTERM);
    waitpid(fake, nullptr, 0);
  }
  benchmark::Shutdown();
  return 0;
}
