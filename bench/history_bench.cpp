// The history loaders on full-size data: collected.txt of 10,000,000 codes as a range job with
// 20 workers writes it, and a products file of 2,000,000 hit records (about 675 MB). The files
// are made once in $NORVU_BENCH_DATA (default /tmp/norvu-bench-data) and reused.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/gen_data.h"
#include "job/collector.h"
#include "records/collected_file.h"
#include "records/products_reader.h"

namespace norvu {
namespace {

constexpr uint64_t kCollectedLines = 10'000'000;
constexpr uint64_t kProductRecords = 2'000'000;

const std::string& dataDir() {
  static const std::string dir = [] {
    const char* env = std::getenv("NORVU_BENCH_DATA");
    std::string d = env && *env ? env : "/tmp/norvu-bench-data";
    std::filesystem::create_directories(d);
    if (!std::filesystem::exists(d + "/collected.txt"))
      bench::writeCollected(d + "/collected.txt", kCollectedLines);
    if (!std::filesystem::exists(d + "/products.jsonl"))
      bench::writeProducts(d + "/products.jsonl", kProductRecords);
    return d;
  }();
  return dir;
}

void BM_LoadCollected(benchmark::State& state) {
  if (chdir(dataDir().c_str()) != 0) state.SkipWithError("no data directory");
  size_t n = 0;
  for (auto _ : state) {
    Collector c;
    c.loadCollected();
    n = c.historySize();
  }
  state.counters["codes"] = static_cast<double>(n);
}
BENCHMARK(BM_LoadCollected)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSeen(benchmark::State& state) {
  const std::string path = dataDir() + "/products.jsonl";
  size_t n = 0;
  for (auto _ : state) {
    Collector c;
    if (!c.loadSeen(path).ok()) state.SkipWithError("loadSeen failed");
    n = c.historySize();
  }
  state.counters["codes"] = static_cast<double>(n);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadSeen)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every field of every record, as the CSV export reads them; arg 1 turns the fast path off.
void BM_ReadProducts(benchmark::State& state) {
  const std::string path = dataDir() + "/products.jsonl";
  size_t n = 0;
  for (auto _ : state) {
    auto r = ProductsReader::open(path);
    if (!r.ok()) state.SkipWithError("open failed");
    if (state.range(0)) (*r)->disableFastPath();
    Product p;
    n = 0;
    while ((*r)->next(p)) n++;
  }
  state.counters["records"] = static_cast<double>(n);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadProducts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10M codes into the set the way the loader puts them: bodies in bulk, in file order (arg 0) or
// shuffled (arg 1).
void BM_InsertBodies(benchmark::State& state) {
  std::vector<uint64_t> bodies;
  bodies.reserve(kCollectedLines);
  for (uint64_t i = 0; i < kCollectedLines; i++) bodies.push_back(690100000000 + i);
  if (state.range(0)) std::shuffle(bodies.begin(), bodies.end(), std::mt19937_64(1));
  for (auto _ : state) {
    HistorySet s;
    s.insertBodies(bodies.data(), bodies.size());
    benchmark::DoNotOptimize(s.size());
  }
}
BENCHMARK(BM_InsertBodies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The job's hot path: is a code in a history of 10M (compacted, as after a load)?
void BM_Contains(benchmark::State& state) {
  std::vector<uint64_t> bodies;
  for (uint64_t i = 0; i < kCollectedLines; i++) bodies.push_back(690100000000 + i);
  HistorySet s;
  s.insertBodies(bodies.data(), bodies.size());
  s.compact();
  std::vector<std::string> probes;
  std::mt19937_64 rng(2);
  for (int i = 0; i < 4096; i++)
    probes.push_back(bench::ean13(690100000000 + rng() % (2 * kCollectedLines)));
  size_t i = 0, hits = 0;
  for (auto _ : state) hits += s.contains(probes[i++ & 4095]);
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_Contains);

}  // namespace
}  // namespace norvu

BENCHMARK_MAIN();
