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

Collector::Collector() : current_(std::make_shared<const std::string>()) {}
Collector::~Collector() = default;

// Running is read first: a run clears current and sets its message before running goes to 0, so a
// snapshot that reads 0 also shows the ended job's end state. Read last, it could show a job that
// is over with its last barcode still current.
Stats Collector::snapshot() {
  Stats s;
  s.Running = running_.load() == 1;
  s.Current = currentText();
  {
    MutexLock lock(&mu_);
    s.HistoryCount = static_cast<int32_t>(seen_.size());
    s.Message = message_;
    s.OutFile = outPath_;
    s.StartedAt = startedAt_;
    s.Plan = plan_;
  }
  s.Total = total_.load();
  s.Done = done_.load();
  s.Hits = hits_.load();
  s.Miss = miss_.load();
  s.Invalid = invalid_.load();
  s.Errors = errors_.load();
  s.Skipped = skipped_.load();
  s.IntervalMs = intervalMs_.load();
  s.Passed = passed_.load();
  s.BlocksLeft = blocksLeft_.load();
  if (const int64_t since = outageSince_.load(); since != 0) {
    const auto held =
        std::chrono::steady_clock::now() -
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
    s.OutageS = std::chrono::duration_cast<std::chrono::seconds>(held).count();
  }
  return s;
}

std::vector<Product> Collector::recentResults() {
  std::vector<Product> products;
  std::vector<FailureKind> kinds;
  recentResults(products, kinds);
  return products;
}

void Collector::recentResults(std::vector<Product>& products, std::vector<FailureKind>& kinds) {
  MutexLock lock(&mu_);
  recent_.copyTo(products, kinds);
}

void Collector::pushRecent(const Product& p, FailureKind kind) {
  MutexLock lock(&mu_);
  recent_.push(p, kind);
}

std::array<int64_t, kFailureKinds> Collector::failureTally() const {
  std::array<int64_t, kFailureKinds> out{};
  for (size_t i = 0; i < kFailureKinds; ++i) out[i] = failures_[i].load();
  return out;
}

void Collector::loadCollected() {
  MutexLock startLock(&startMu_);
  HistorySet::Batch batch = readCollected(kCollectedFile, &collectedRead_);
  MutexLock lock(&mu_);
  seen_.merge(std::move(batch));
}

Status Collector::loadSeen(const std::string& path) {
  auto reader = ProductsReader::open(path);
  if (!reader.ok()) {
    int err = reader.error().sysErrno;
    if (err == ENOENT || err == ENOTDIR) return {};  // no file yet: nothing to skip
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
  if (std::string note = damagedLinesNote(path, **reader); !note.empty()) log(note);
  batch.prepare();
  MutexLock lock(&mu_);
  seen_.merge(std::move(batch));
  return {};
}

bool Collector::remembers(const std::string& barcode) {
  MutexLock lock(&mu_);
  return seen_.contains(barcode);
}

size_t Collector::historySize() {
  MutexLock lock(&mu_);
  return seen_.size();
}

void Collector::Stop() {
  std::optional<CancelSource> handle;
  {
    MutexLock lock(&mu_);
    handle = cancel_;
  }
  if (handle) handle->request_stop();
}

void Collector::setCurrent(std::string barcode) {
  auto next = std::make_shared<const std::string>(std::move(barcode));
  MutexLock lock(&currentMu_);
  current_.swap(next);
}

std::string Collector::currentText() const {
  std::shared_ptr<const std::string> now;
  {
    MutexLock lock(&currentMu_);
    now = current_;
  }
  return *now;
}

std::string resolveSdogID(const std::string& flagValue) {
  const char* env = std::getenv("NORVU_SDOGID");
  return env && *env ? std::string(env) : flagValue;
}

std::unique_ptr<Collector> NewCollector(const std::string& sdogidFlag) {
  auto c = std::make_unique<Collector>();
  c->sdogID_ = resolveSdogID(sdogidFlag);
  c->loadCollected();
  return c;
}

}  // namespace norvu
