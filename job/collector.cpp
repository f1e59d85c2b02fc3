// The collector's own small operations: construction, the statistics snapshot, the recent list,
// the two history loaders and Stop. The loaders read and sort outside the lock and only merge
// under it, so that /api/stats keeps answering while a big file loads.
#include "job/collector.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/path.h"
#include "records/collected_file.h"
#include "records/products_reader.h"

namespace norvu {

namespace {
// About the shortest products-file line the program writes (a record with only a barcode and a
// status), so that a reserve made from the file size is seldom too small.
constexpr uintmax_t kShortestRecordLine = 190;
}  // namespace

Collector::Collector() : current(std::make_shared<const std::string>()) {}
Collector::~Collector() = default;

Stats Collector::snapshot() {
  Stats s;
  s.Current = currentText();
  {
    std::lock_guard lock(mu);
    s.HistoryCount = static_cast<int32_t>(seen.size());
    s.Message = message;
    s.OutFile = outPath;
    s.StartedAt = startedAt;
  }
  s.Running = running.load() == 1;
  s.Total = total.load();
  s.Done = done.load();
  s.Hits = hits.load();
  s.Miss = miss.load();
  s.Invalid = invalid.load();
  s.Errors = errors.load();
  s.Skipped = skipped.load();
  return s;
}

std::vector<Product> Collector::recentResults() {
  std::lock_guard lock(mu);
  return std::vector<Product>(recent.begin(), recent.end());
}

void Collector::pushRecent(const Product& p) {
  std::lock_guard lock(mu);
  recent.push_back(p);
  while (recent.size() > kRecentMax) recent.pop_front();
}

void Collector::loadCollected() {
  HistorySet::Batch batch = readCollected("collected.txt");
  std::lock_guard lock(mu);
  seen.merge(std::move(batch));
}

Status Collector::loadSeen(const std::string& path) {
  auto reader = ProductsReader::open(path);
  if (!reader.ok()) {
    int err = reader.error().sysErrno;
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;  // no file yet: nothing to skip
    return reader.error();
  }
  HistorySet::Batch batch;
  std::error_code ec;
  auto bytes = std::filesystem::file_size(pathFromUtf8(path), ec);
  if (!ec) batch.reserve(bytes / kShortestRecordLine + 16);
  std::string barcode;
  while ((*reader)->nextBarcode(barcode)) {
    if (!barcode.empty()) batch.add(barcode);
  }
  batch.prepare();
  std::lock_guard lock(mu);
  seen.merge(std::move(batch));
  return std::nullopt;
}

void Collector::Stop() {
  std::optional<CancelSource> handle;
  {
    std::lock_guard lock(mu);
    handle = cancel;
  }
  if (handle) handle->request_stop();
}

void Collector::setCurrent(std::string barcode) {
  auto next = std::make_shared<const std::string>(std::move(barcode));
  std::lock_guard<std::mutex> lock(currentMu);
  current.swap(next);
}

std::string Collector::currentText() const {
  std::shared_ptr<const std::string> now;
  {
    std::lock_guard<std::mutex> lock(currentMu);
    now = current;
  }
  return *now;
}

std::string resolveSdogID(const std::string& flagValue) {
  const char* env = std::getenv("NORVU_SDOGID");
  return env && *env ? std::string(env) : flagValue;
}

std::unique_ptr<Collector> NewCollector(const std::string& sdogidFlag) {
  auto c = std::make_unique<Collector>();
  c->sdogID = resolveSdogID(sdogidFlag);
  c->client = std::make_unique<LookupClient>();
  c->loadCollected();
  return c;
}

}  // namespace norvu
