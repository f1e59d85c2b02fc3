// The CSV export without the network: the products-file reader alone, the reader feeding the CSV
// writer through buffers of several sizes, and the whole export handler writing into a reply
// writer that discards the bytes. On the 2,000,000-record products file (about 675 MB) made once in
// $NORVU_BENCH_DATA (default /tmp/norvu-bench-data), shared with the history benchmarks. CPU time
// is reported, so a busy machine blurs the figures less. bench/export.sh measures the same over
// HTTP.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/handlers.h"
#include "bench/gen_data.h"
#include "job/collector.h"
#include "records/csv_writer.h"
#include "records/products_reader.h"

namespace norvu {
namespace {

constexpr uint64_t kProductRecords = 2'000'000;

const std::string& productsPath() {
  static const std::string path = [] {
    const char* env = std::getenv("NORVU_BENCH_DATA");
    std::string d = env && *env ? env : "/tmp/norvu-bench-data";
    std::filesystem::create_directories(d);
    std::string p = d + "/products.jsonl";
    if (!std::filesystem::exists(p)) bench::writeProducts(p, kProductRecords);
    return p;
  }();
  return path;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * std::filesystem::file_size(productsPath())));
}

void BM_ReadProducts(benchmark::State& state) {
  size_t rows = 0;
  for (auto _ : state) {
    auto r = ProductsReader::open(productsPath());
    if (!r.ok()) state.SkipWithError("open failed");
    Product p;
    rows = 0;
    while ((*r)->next(p)) rows++;
  }
  state.counters["rows"] = static_cast<double>(rows);
  setBytes(state);
}
BENCHMARK(BM_ReadProducts)->Unit(benchmark::kMillisecond);

// Reader and CSV writer; the argument is the output buffer size.
void BM_ReadAndWriteCSV(benchmark::State& state) {
  size_t out = 0;
  for (auto _ : state) {
    auto r = ProductsReader::open(productsPath());
    if (!r.ok()) state.SkipWithError("open failed");
    out = 0;
    CsvWriter csv(
        [&](std::string_view b) {
          out += b.size();
          benchmark::DoNotOptimize(b.data());
          return true;
        },
        static_cast<size_t>(state.range(0)));
    Product p;
    std::string_view row[kProductFieldCount];
    while ((*r)->next(p)) {
      for (int i = 0; i < kProductFieldCount; i++) row[i] = productField(p, i);
      csv.writeRow(row, kProductFieldCount);
    }
    csv.flush();
  }
  state.counters["csv_bytes"] = static_cast<double>(out);
  setBytes(state);
}
BENCHMARK(BM_ReadAndWriteCSV)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// The CSV writer alone: 2,000,000 rows cycled from 1,000 records held in memory.
void BM_WriteCSV(benchmark::State& state) {
  std::vector<Product> sample;
  for (uint64_t i = 0; i < 1000; i++) sample.push_back(bench::sampleProduct(i));
  size_t out = 0;
  for (auto _ : state) {
    out = 0;
    CsvWriter csv(
        [&](std::string_view b) {
          out += b.size();
          benchmark::DoNotOptimize(b.data());
          return true;
        },
        4096);
    std::string_view row[kProductFieldCount];
    for (uint64_t k = 0; k < kProductRecords; k++) {
      const Product& p = sample[k % sample.size()];
      for (int i = 0; i < kProductFieldCount; i++) row[i] = productField(p, i);
      csv.writeRow(row, kProductFieldCount);
    }
    csv.flush();
  }
  state.counters["csv_bytes"] = static_cast<double>(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out));
}
BENCHMARK(BM_WriteCSV)->Unit(benchmark::kMillisecond);

// A reply writer that only counts.
class NullWriter : public ResponseWriter {
 public:
  Headers& header() override { return h_; }
  void writeHeader(int) override {}
  bool write(std::string_view b) override {
    bytes += b.size();
    return true;
  }
  bool flush() override { return true; }
  size_t bytes = 0;

 private:
  Headers h_;
};

}  // namespace

// The export reads the products file of the last job; the benchmark names it without a job.
struct CollectorPeer {
  static void setOutPath(Collector& c, std::string path) {
    MutexLock lock(&c.mu_);
    c.outPath_ = std::move(path);
  }
};

namespace {

void BM_ExportHandler(benchmark::State& state) {
  Collector c;
  CollectorPeer::setOutPath(c, productsPath());
  Request req;
  req.method = "GET";
  size_t out = 0;
  for (auto _ : state) {
    NullWriter w;
    handleExportCSV(c, w, req);
    out = w.bytes;
  }
  state.counters["csv_bytes"] = static_cast<double>(out);
  setBytes(state);
}
BENCHMARK(BM_ExportHandler)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvu

BENCHMARK_MAIN();
