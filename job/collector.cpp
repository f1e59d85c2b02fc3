// The collector's own small operations: construction, the statistics snapshot, the recent list,
// the two history loaders, the history's snapshot file and stop(). The loaders read outside the
// lock and only merge under it, so that /api/stats keeps answering while a big file loads; the
// snapshot is encoded one part at a time under the lock and written without it.
#include "job/collector.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "records/collected_file.h"
#include "records/history_snapshot.h"
#include "records/products_reader.h"

namespace norvu {

namespace {

// Below this size collected.txt loads in a few milliseconds, and a snapshot would only be one
// more file in the user's folder.
constexpr uint64_t kSnapshotFrom = uint64_t{4} << 20;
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
    s.HistoryCount = static_cast<int32_t>(seen_.size() + extra_.size());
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
  CollectedRead read = loadHistory(kCollectedFile, kHistorySnapshotName);
  const uint64_t from = read.from, covered = read.covered;
  size_t size;
  {
    MutexLock lock(&mu_);
    absorbCollected(std::move(read));
    size = seen_.size();
  }
  MutexLock lock(&snapshotMu_);
  snapshotCovered_ = from;
  snapshotSize_ = from == covered ? size : 0;  // nothing read past the snapshot: nothing to write
}

// Lines of collected.txt read on from collectedCovered_: they join seen_ (and leave extra_, which
// only holds what collected.txt lacks). A read that had to start over, the file having been cut
// back or made anew, finds seen_ holding codes the file no longer has: they stay remembered, but
// in extra_, so that no snapshot ever claims the new file holds them.
void Collector::absorbCollected(CollectedRead&& read) {
  if (read.restarted) {
    if (extra_.empty()) {
      std::swap(extra_, seen_);
    } else {
      extra_.merge(std::move(seen_));
    }
    collectedCovered_ = read.covered;
  } else if (read.covered > collectedCovered_) {
    collectedCovered_ = read.covered;
  }
  if (!extra_.empty()) extra_.subtract(read.set);
  seen_.merge(std::move(read.set));
}

// What other copies of the program in this folder appended to collected.txt since this process
// last read it: their answers, which the next job must not ask again. Read outside the lock, taken
// in under it in one step (the bitmaps join in milliseconds whatever the count).
void Collector::readCollectedOn() {
  uint64_t covered;
  {
    MutexLock lock(&mu_);
    covered = collectedCovered_;
  }
  CollectedRead read = readCollected(kCollectedFile, covered);
  MutexLock lock(&mu_);
  absorbCollected(std::move(read));
}

// This process's own append of `bytes` to collected.txt ended the file at `end`. When nothing else
// came between the bytes already covered and these, they are covered too: a later read need not
// take them again. Otherwise (another copy appended meanwhile) the offset stays, and that read
// takes both.
void Collector::coverOwnAppend(size_t bytes, int64_t end) {
  MutexLock lock(&mu_);
  if (end >= 0 && static_cast<uint64_t>(end) == collectedCovered_ + bytes) collectedCovered_ = end;
}

void Collector::saveHistorySnapshot() {
  MutexLock snapshotLock(&snapshotMu_);
  // The lines appended since the load (another copy's, and this process's own that the offset could
  // not pass) are covered too, so that the next start reads none of them.
  readCollectedOn();
  uint64_t covered;
  {
    MutexLock lock(&mu_);
    covered = collectedCovered_;
    // Lines a failed append left unwritten are in seen_ but not yet in the file.
    if (!collectedBacklog_.empty()) return;
    if (covered < kSnapshotFrom || (covered == snapshotCovered_ && seen_.size() == snapshotSize_))
      return;
  }
  const std::optional<uint64_t> tail = collectedTailHash(kCollectedFile, covered);
  if (!tail) return;
  SnapshotEncoder encoder(covered, *tail);
  size_t size = 0;
  for (size_t part = 0; part < SnapshotEncoder::kParts; part++) {
    MutexLock lock(&mu_);
    encoder.addPart(seen_, part);
    size = seen_.size();
  }
  if (!writeSnapshotFile(kHistorySnapshotName, encoder.finish()).ok()) return;
  snapshotCovered_ = covered;
  snapshotSize_ = size;
}

Status Collector::loadSeen(const std::string& path) {
  auto reader = ProductsReader::open(path);
  if (!reader.ok()) {
    int err = reader.error().sysErrno;
    if (err == ENOENT || err == ENOTDIR) return {};  // no file yet: nothing to skip
    return reader.error();
  }
  HistorySet found;
  std::string barcode;
  while ((*reader)->nextBarcode(barcode)) {
    if (!barcode.empty()) found.insert(barcode);
  }
  if (std::string note = damagedLinesNote(path, **reader); !note.empty()) log(note);
  MutexLock lock(&mu_);
  found.subtract(seen_);
  extra_.merge(std::move(found));
  return {};
}

bool Collector::inHistory(const std::string& barcode) {
  return seen_.contains(barcode) || (!extra_.empty() && extra_.contains(barcode));
}

bool Collector::remembers(const std::string& barcode) {
  MutexLock lock(&mu_);
  return inHistory(barcode);
}

size_t Collector::historySize() {
  MutexLock lock(&mu_);
  return seen_.size() + extra_.size();
}

void Collector::stop() {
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

std::unique_ptr<Collector> newCollector(const std::string& sdogidFlag) {
  auto c = std::make_unique<Collector>();
  c->sdogID_ = resolveSdogID(sdogidFlag);
  c->loadCollected();
  return c;
}

}  // namespace norvu
