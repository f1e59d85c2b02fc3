// The run of one job: a feeder on the run's own thread walks the barcode list, skips what the
// history set holds (or, with recheck_misses, the hits and what the job took on) and hands the rest
// through a bounded queue to `concurrency` workers, which wait for the shared pacing tick, look the
// barcode up, count and show the outcome and record it.
//
// A job ends in a fixed order, which Start relies on: all workers joined, message set, ticker
// stopped, both files flushed and closed, current cleared, and running set to 0 last. Once
// running reads 0, no thread of the job touches the collector any more.
//
// Recording a barcode is one unit under the run's writeMu (lock order writeMu before mu_): the
// products-file line, then the history insert, then the collected.txt line. A barcode whose
// record could not be written to the products file (disk full, I/O error) is not entered into the
// history: otherwise it would be skipped for good while its record is nowhere.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "job/barcode_queue.h"
#include "job/collector.h"
#include "job/ticker.h"
#include "lookup/lookup.h"
#include "platform/clock.h"
#include "records/product.h"

namespace norvu {

// What the workers of one run share.
struct RunShared {
  const CancelToken cancel;
  const JobReq& job;
  BarcodeQueue queue;
  std::mutex writeMu{};
  std::unique_ptr<Ticker> ticker{};  // none when delay_ms is 0: no pacing
};

namespace {

Product errorRecord(const std::string& barcode, const Error& err) {
  Product p;
  p.Barcode = barcode;
  p.Status = "error";
  p.RetMsg = err.message;
  p.FetchedAt = nowRFC3339();
  p.Source = lookupHost;
  return p;
}

void closeJobFile(std::unique_ptr<AppendFile>& file) {
  if (!file) return;
  file->syncAndClose();
  file.reset();
}

}  // namespace

void Collector::countAnswer(const Product& p) {
  if (p.Status == "hit") {
    ++hits_;
  } else if (p.Status == "miss") {
    ++miss_;
  } else if (p.Status == "invalid") {
    ++invalid_;
  }
  ++done_;
}

// Products file, history set, collected.txt: one unit under writeMu.
void Collector::recordAnswer(RunShared& run, const std::string& barcode, const Product& p) {
  std::lock_guard writeLock(run.writeMu);
  if (p.Status == "hit" || run.job.LogMiss) {
    if (outFile_ && !outFile_->append(productLine(p)).ok()) return;  // not written: not remembered
  }
  bool fresh;
  {
    MutexLock lock(&mu_);
    fresh = seen_.insert(barcode);
  }
  // A barcode asked again (recheck_misses) is in collected.txt already.
  if (fresh && collectedFp_) collectedFp_->append(barcode + "\n");  // a failure here is ignored
}

void Collector::worker(RunShared& run) {
  while (auto barcode = run.queue.take()) {
    // After a stop, barcodes still queued are dropped uncounted.
    if (run.cancel.stop_requested()) return;
    if (run.ticker && !run.ticker->wait(run.cancel)) return;
    setCurrent(*barcode);
    auto answer = lookup(*client_, sdogID_, run.cancel, *barcode);
    if (!answer) {
      if (run.cancel.stop_requested()) return;  // aborted by the stop: not counted, not recorded
      ++errors_;
      ++done_;
      pushRecent(errorRecord(*barcode, answer.error()));
      continue;  // never remembered, so a later job asks again
    }
    countAnswer(*answer);
    pushRecent(*answer);
    recordAnswer(run, *barcode, *answer);
  }
}

// Whether the job skips the barcode: the history holds it, or, with recheck_misses, the products
// file has a hit for it or the job took it on before (which the set then records).
bool Collector::alreadyAnswered(const std::string& barcode) {
  if (recheckSkip_) return !recheckSkip_->insert(barcode);
  MutexLock lock(&mu_);
  return seen_.contains(barcode);
}

void Collector::feed(RunShared& run, const BarcodeList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (run.cancel.stop_requested()) return;
    std::string barcode = list.at(i);
    if (alreadyAnswered(barcode)) {
      ++skipped_;
      ++done_;
      continue;
    }
    if (!run.queue.put(std::move(barcode), run.cancel)) return;
  }
}

// The last steps of every run, in this order; running_ goes to 0 last.
void Collector::cleanUp() {
  closeJobFile(outFile_);
  closeJobFile(collectedFp_);
  recheckSkip_.reset();
  setCurrent("");
  running_.store(0);
}

void Collector::run(CancelSource cancelSrc, BarcodeList list, JobReq job) {
  RunShared shared{.cancel = cancelSrc.get_token(),
                   .job = job,
                   .queue = BarcodeQueue(2 * static_cast<size_t>(job.Concurrency))};
  if (job.DelayMs > 0)
    shared.ticker = std::make_unique<Ticker>(std::chrono::milliseconds(job.DelayMs));

  // The joined worker threads are the run's wait counter.
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(job.Concurrency));
  std::string noThreads;
  try {
    for (int32_t i = 0; i < job.Concurrency; ++i)
      workers.emplace_back(&Collector::worker, this, std::ref(shared));
  } catch (const std::exception& e) {  // std::system_error, or std::bad_alloc
    // The system has no more threads to give: the job runs with the workers it got. With none,
    // nothing would ever take a barcode from the queue, so the job ends here, saying why.
    if (workers.empty()) noThreads = std::string("无法启动采集线程: ") + e.what();
  }

  if (noThreads.empty()) feed(shared, list);
  shared.queue.close();
  for (auto& w : workers) w.join();

  {
    MutexLock lock(&mu_);
    message_ = !noThreads.empty()               ? noThreads
               : shared.cancel.stop_requested() ? "已停止"
                                                : "采集完成";
  }
  if (shared.ticker) shared.ticker->stop();
  cleanUp();
}

}  // namespace norvu
