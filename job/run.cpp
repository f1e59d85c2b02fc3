// The run of one job: a feeder on the run's own thread walks the barcode list, skips what the
// history set holds (or, with recheck_misses, the hits and what the job took on) and hands the rest
// through a bounded queue to `concurrency` workers, which wait for the shared pacing tick, look the
// barcode up, count and show the outcome and record it. With auto_throttle the tick is the
// throttle's, and each attempt of a lookup, retries too, waits for it (throttle.h).
//
// A job ends in a fixed order, which Start relies on: all workers joined, message set, ticker
// stopped, both files flushed and closed, current cleared, and running set to 0 last. Once
// running reads 0, no thread of the job touches the collector any more.
//
// Recording a barcode is one unit under the run's writeMu (lock order writeMu before mu_): the
// products-file line, then the history insert, then the collected.txt line. An answer is counted
// and shown once its record is written. A barcode whose record could not be written to the
// products file (disk full, I/O error) is not entered into the history: otherwise it would be
// skipped for good while its record is nowhere. It counts as an error, and the first such failure
// stops the job with a message naming the file and the system's reason: every later record
// would fail the same way, and a job that went on would end as if all had gone well.
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "job/barcode_queue.h"
#include "job/collector.h"
#include "job/throttle.h"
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
  std::unique_ptr<Ticker> ticker{};      // none when delay_ms is 0 or with auto_throttle
  std::unique_ptr<Throttle> throttle{};  // with auto_throttle: paces every attempt, retries too
  std::string writeFailure{};            // writeMu; the message of the first failed record append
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

// "products.jsonl: No space left on device": the file as the job names it, and the system's reason.
std::string writeFailureReason(const JobReq& job, const Error& err) {
  return job.OutFile + ": " + (err.sysErrno != 0 ? std::strerror(err.sysErrno) : err.message);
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

void Collector::countFailure(const std::string& barcode, const Error& err, FailureKind kind) {
  ++errors_;
  ++failures_[static_cast<size_t>(kind)];
  ++done_;
  pushRecent(errorRecord(barcode, err), kind);
}

// Products file, history set, collected.txt: one unit under writeMu. A failed products-file
// append returns its error, with nothing remembered, and stops the job.
Status Collector::recordAnswer(RunShared& run, const std::string& barcode, const Product& p) {
  std::lock_guard writeLock(run.writeMu);
  if (p.Status == "hit" || run.job.LogMiss) {
    if (outFile_) {
      Status st = outFile_->append(productLine(p));
      if (!st.ok()) {
        const std::string reason = writeFailureReason(run.job, st.error());
        if (run.writeFailure.empty()) run.writeFailure = "写入失败,已停止: " + reason;
        Stop();
        return Error{"写入失败: " + reason, st.error().sysErrno};
      }
    }
  }
  bool fresh;
  {
    MutexLock lock(&mu_);
    fresh = seen_.insert(barcode);
  }
  // A barcode asked again (recheck_misses) is in collected.txt already.
  if (fresh && collectedFp_) collectedFp_->append(barcode + "\n");  // a failure here is ignored
  return {};
}

void Collector::worker(RunShared& run) {
  while (auto barcode = run.queue.take()) {
    // After a stop, barcodes still queued are dropped uncounted.
    if (run.cancel.stop_requested()) return;
    if (run.ticker && !run.ticker->wait(run.cancel)) return;
    setCurrent(*barcode);
    FailureKind kind = FailureKind::Other;
    auto answer = lookup(*client_, sdogID_, run.cancel, *barcode, &kind, run.throttle.get());
    if (!answer) {
      if (run.cancel.stop_requested()) return;  // aborted by the stop: not counted, not recorded
      countFailure(*barcode, answer.error(), kind);
      continue;  // never remembered, so a later job asks again
    }
    if (Status st = recordAnswer(run, *barcode, *answer); !st.ok()) {
      countFailure(*barcode, st.error(), FailureKind::Write);
      continue;
    }
    countAnswer(*answer);
    pushRecent(*answer);
  }
}

// Whether the job skips the barcode: the history holds it, or, with recheck_misses, the products
// file has a hit for it or the job took it on before (which the set then records).
bool Collector::alreadyAnswered(const std::string& barcode) {
  if (recheckSkip_) return !recheckSkip_->insert(barcode);
  MutexLock lock(&mu_);
  return seen_.contains(barcode);
}

// A barcode pasted twice is asked once: a repeat of one already fed in this job (queued, in
// flight or done) is skipped like one from the history, so it is neither asked nor stored twice
// however far apart the two stand. Only a list can repeat one, so a range keeps no such set.
void Collector::feed(RunShared& run, const BarcodeList& list) {
  HistorySet fed;
  for (size_t i = 0; i < list.size(); ++i) {
    if (run.cancel.stop_requested()) return;
    std::string barcode = list.at(i);
    if (alreadyAnswered(barcode) || (list.mayRepeat() && !fed.insert(barcode))) {
      ++skipped_;
      ++done_;
      continue;
    }
    if (!run.queue.put(std::move(barcode), run.cancel)) return;
  }
}

namespace {

// "12.3 秒", "4 分 5 秒", "26 小时 3 分 0 秒".
std::string durationText(std::chrono::steady_clock::duration d) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
  if (tenths < 600) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " 秒";
  const int64_t sec = tenths / 10;
  std::string out;
  if (sec >= 3600) out = std::to_string(sec / 3600) + " 小时 ";
  return out + std::to_string(sec % 3600 / 60) + " 分 " + std::to_string(sec % 60) + " 秒";
}

}  // namespace

void Collector::logEnd() {
  const Stats s = snapshot();
  log("任务结束: " + s.Message + "，总计 " + std::to_string(s.Total) + "，已处理 " +
      std::to_string(s.Done) + "，命中 " + std::to_string(s.Hits) + "，未命中 " +
      std::to_string(s.Miss) + "，无效 " + std::to_string(s.Invalid) + "，错误 " +
      std::to_string(s.Errors) + "，跳过 " + std::to_string(s.Skipped) + "，用时 " +
      durationText(std::chrono::steady_clock::now() - startedClock_));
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
  if (job.AutoThrottle)
    shared.throttle =
        std::make_unique<Throttle>(std::chrono::milliseconds(job.DelayMs), intervalMs_);
  else if (job.DelayMs > 0)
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
    // The workers have ended: writeFailure is no longer written.
    message_ = !noThreads.empty()               ? noThreads
               : !shared.writeFailure.empty()   ? shared.writeFailure
               : shared.cancel.stop_requested() ? "已停止"
                                                : "采集完成";
  }
  if (shared.ticker) shared.ticker->stop();
  if (shared.throttle) shared.throttle->stop();
  logEnd();
  cleanUp();
}

}  // namespace norvu
