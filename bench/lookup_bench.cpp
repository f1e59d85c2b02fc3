// Lookup throughput: 20 threads calling lookupOnce against fake-central (no added latency), and,
// for scale, wrk with 20 connections on 2 threads against the same service and the same kind of
// signed URL. The service is the ceiling for both; the ratio shows what the client side costs.
// Reports lookups per second and the collector's CPU time per lookup.
//
//   lookup_bench [benchmark flags]      (fake-central is taken from beside this program, or from
//                                        $NORVU_FAKE_CENTRAL; wrk from PATH, skipped if absent)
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

#include "job/barcode.h"
#include "lookup/lookup.h"
#include "platform/clock.h"

extern char** environ;

namespace {

std::string gAddr;  // host:port of the fake
std::unique_ptr<norvu::LookupClient> gClient;
double gLookupRate = 0;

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

// 13-digit codes with a valid check digit, spread over the catalogue.
std::string codeFor(uint64_t i) {
  std::string code;
  norvu::ean13Check(std::to_string(690000000000ull + i % 1000000), code);
  return code;
}

void BM_LookupOnce(benchmark::State& state) {
  static std::atomic<uint64_t> next{0};
  static double cpuStart = 0;
  if (state.thread_index() == 0) cpuStart = cpuSeconds();
  const norvu::CancelToken never;
  uint64_t failures = 0;
  for (auto _ : state) {
    auto r = norvu::lookupOnce(*gClient, "bench-sdogid", never, codeFor(next++));
    if (!r) ++failures;
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
  if (state.thread_index() == 0) {
    // Process CPU over the run, all 20 threads, divided by this thread's share of lookups.
    state.counters["cpu_us_per_lookup"] =
        benchmark::Counter((cpuSeconds() - cpuStart) * 1e6 /
                           static_cast<double>(state.iterations() * state.threads()));
  }
}
BENCHMARK(BM_LookupOnce)->Threads(20)->UseRealTime()->MinTime(5.0);

// Captures the lookup rate for the comparison with wrk.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) gLookupRate = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double wrkRate() {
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
  FILE* fakeOut = nullptr;
  const pid_t fake = spawnReading({fakeCentralPath(argv[0])}, &fakeOut);
  char line[256] = "";
  if (fake < 0 || fakeOut == nullptr || !std::fgets(line, sizeof line, fakeOut)) {
    std::fprintf(stderr, "lookup_bench: cannot start fake-central\n");
    return 1;
  }
  gAddr = line;
  gAddr = gAddr.substr(gAddr.find("http://") + 7);
  while (!gAddr.empty() && (gAddr.back() == '\n' || gAddr.back() == '\r')) gAddr.pop_back();

  setenv("HTTP_PROXY", ("http://" + gAddr).c_str(), 1);
  unsetenv("http_proxy");
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  gClient = std::make_unique<norvu::LookupClient>();

  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double wrk = wrkRate();
  if (wrk > 0 && gLookupRate > 0) {
    std::printf("lookupOnce %.0f/s vs wrk %.0f/s: %.0f %%\n", gLookupRate, wrk,
                100 * gLookupRate / wrk);
  }
  kill(fake, SIGTERM);
  waitpid(fake, nullptr, 0);
  benchmark::Shutdown();
  return 0;
}
