// The run of one job: one event loop (lookup_loop.h), or two when the job is not paced, each on a
// thread of its own, walks the barcode list through a shared cursor, skips what the history set
// holds (or, with recheck_misses, the hits and what the job took on), looks the rest up, counts
// and shows each outcome and records it. The pacing is one rule for the whole job, so a paced job
// runs one loop; an unpaced one runs two so that both cores can work on it, the slots split
// between them so that at most `concurrency` lookups are in flight. With auto_throttle the job is
// always paced, by an interval that follows the library's answers, so it runs one loop even with
// no delay.
//
// A job ends in a fixed order, which start() relies on: all loops joined, message set, both files
// flushed and closed, the run's own state dropped, current cleared, and running set to 0 last.
// Once running reads 0, no thread of the job touches the collector any more.
//
// Recording is one unit under the run's writeMu (run_shared.h): the products-file line, then the
// history insert, then the collected.txt line. A loop hands over the answers that one of its steps
// ended together, and they are recorded as one unit: their lines in one append to each file, so
// that neither the locks nor the system calls are paid per barcode (two loops recording each
// barcode on its own spent more time waiting for each other than looking up). An answer is counted
// and shown once its record is written. A barcode whose record could not be written to the products
// file (disk full, I/O error) is not entered into the history: otherwise it would be skipped for
// good while its record is nowhere. It counts as an error, and the first such failure stops the job
// with a message naming the file and the system's reason: every later record would fail the same
// way, and a job that went on would end as if all had gone well.
//
// Two more losses end a job the same way. A products file removed or moved away while the job runs
// still takes appends, into a file nobody will find: so before a step's answers are remembered the
// job looks whether its file is still the one at its path (one stat), and stops if not, with none
// of that step's answers remembered. And a collected.txt line that cannot be written leaves the
// next process blind to the answer: that stops the job too, while this process still remembers
// the step's barcodes and writes their lines at its next job start (their records are written; a
// restart completes the lines from the products file's last records). A collected.txt removed
// while the job runs is made anew, as a start would.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client/error_text.h"
#include "client/proxy_env.h"
#include "job/block_skip.h"
#include "job/collector.h"
#include "job/run_shared.h"
#include "lookup/central_library.h"
#include "lookup/lookup_loop.h"
#include "platform/clock.h"
#include "records/collected_file.h"
#include "records/history.h"
#include "records/product.h"

namespace norvu {

// The loops' way into the collector for each barcode of the run.
struct RunLoopJob final : LoopJob {
  RunLoopJob(Collector& c, RunShared& r) : collector(c), run(r) {}

  bool next(std::string& barcode) override { return collector.nextBarcode(run, barcode); }
  bool waitsForAnswers() override { return run.waiting.load(); }
  void begin(const std::string& barcode) override { collector.setCurrent(barcode); }
  void end(std::vector<LoopOutcome>& outcomes) override { collector.finish(run, outcomes); }
  void holding(bool on) override { collector.holdForOutage(run, on); }

  Collector& collector;
  RunShared& run;
};

namespace {

// A range job with skip_empty_after walks by the block rule, at most a block per slot open.
std::unique_ptr<BlockSkip> blockRule(const JobReq& job, const BarcodeList& list) {
  if (job.Mode != "range" || job.SkipEmptyAfter <= 0) return nullptr;
  return std::make_unique<BlockSkip>(list.firstBody(), static_cast<int64_t>(list.size()),
                                     job.BlockSize, job.SkipEmptyAfter,
                                     static_cast<size_t>(job.Concurrency));
}

}  // namespace

RunShared::RunShared(CancelToken token, JobReq req, BarcodeList barcodes,
                     std::unique_ptr<AppendFile> out, std::unique_ptr<AppendFile> collected,
                     std::unique_ptr<HistorySet> recheck)
    : cancel(std::move(token)),
      job(std::move(req)),
      list(std::move(barcodes)),
      startedClock(std::chrono::steady_clock::now()),
      blocks(blockRule(job, list)),
      recheckSkip(std::move(recheck)),
      outFile(std::move(out)),
      collectedFile(std::move(collected)) {}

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

}  // namespace

// "products.jsonl: No space left on device": the file as the job names it, and the system's reason;
// with `chinese`, the Chinese for it in front ("products.jsonl: 磁盘空间不足(No space left on
// device)"), for the message the clerk reads. The records keep the system's text alone.
std::string fileFailureReason(const std::string& name, const Error& err, bool chinese) {
  if (err.sysErrno == 0) return name + ": " + err.message;
  const std::string system = std::strerror(err.sysErrno);
  return name + ": " + (chinese ? withChinese(err, system) : system);
}

namespace {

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

// Under mu_, for the recent list.
void Collector::countFailure(const std::string& barcode, const Error& err, FailureKind kind) {
  ++errors_;
  ++failures_[static_cast<size_t>(kind)];
  ++done_;
  recent_.push(errorRecord(barcode, err), kind);
}

namespace {

// Whether an answer goes into the products file: hits always, the rest with log_miss.
bool needsLine(const JobReq& job, const LoopOutcome& o) {
  return o.result && (o.result->Status == "hit" || job.LogMiss);
}

}  // namespace

// The answers of one step of a loop, recorded as one unit under writeMu: their products lines in
// one append, then the history inserts, then their collected.txt lines in one append; a crash
// between two of these leaves, as for a single barcode, records that the next start finds and
// remembers. A failed products-file append returns its error, with none of its answers
// remembered, and stops the job; answers that needed no line are remembered all the same.
Status Collector::recordAnswers(RunShared& run, const std::vector<LoopOutcome>& outcomes) {
  MutexLock writeLock(&run.writeMu);
  run.lines.clear();
  for (const LoopOutcome& o : outcomes) {
    if (!needsLine(run.job, o)) continue;
    appendProductJSON(run.lines, *o.result);
    run.lines.push_back('\n');
  }
  Status written;
  if (run.outFile && !run.lines.empty()) written = run.outFile->append(run.lines);
  if (!written.ok()) {
    const std::string reason = fileFailureReason(run.job.OutFile, written.error());
    stopRun(run, "写入失败,已停止: " + fileFailureReason(run.job.OutFile, written.error(), true));
    written = Error{"写入失败: " + reason, written.error().sysErrno};
  } else if (run.outFile && !run.outFile->stillAtPath()) {
    // Nothing after the loss is remembered, not even the answers that needed no line.
    stopRun(run, "输出文件已被删除或移动,已停止: " + run.job.OutFile);
    return Error{"输出文件已被删除或移动: " + run.job.OutFile};
  }
  rememberAnswers(run, outcomes, written.ok());
  return written;
}

// The first failure's message is the job's; each one stops it.
void Collector::stopRun(RunShared& run, std::string message) {
  if (run.writeFailure.empty()) run.writeFailure = std::move(message);
  stop();
}

// The history inserts of one step and, for barcodes new to it, their collected.txt lines (a
// barcode asked again with recheck_misses is in collected.txt already).
void Collector::rememberAnswers(RunShared& run, const std::vector<LoopOutcome>& outcomes,
                                bool linesWritten) {
  run.fresh.clear();
  {
    MutexLock lock(&mu_);
    for (const LoopOutcome& o : outcomes) {
      if (!o.result || (!linesWritten && needsLine(run.job, o))) continue;
      // Known from a products file alone, it is not new to the history: no collected.txt line.
      if (!extra_.empty() && extra_.contains(o.barcode)) continue;
      if (seen_.insert(o.barcode)) run.fresh.append(o.barcode).push_back('\n');
    }
  }
  if (run.fresh.empty()) return;
  if (Status st = appendCollected(run, run.fresh); !st.ok()) {
    {
      MutexLock lock(&mu_);
      collectedBacklog_.append(run.fresh);
    }
    stopRun(run, "写入失败,已停止: " + fileFailureReason(kCollectedFile, st.error(), true));
  }
}

// Appends to collected.txt, made anew when it has gone (removed or moved away), as a start makes
// it.
Status Collector::appendCollected(RunShared& run, const std::string& lines) {
  return appendCollectedTo(run.collectedFile, lines);
}

Status Collector::appendCollectedTo(std::unique_ptr<AppendFile>& file, const std::string& lines) {
  if (!file || !file->stillAtPath()) {
    auto reopened = AppendFile::open(kCollectedFile);
    if (!reopened) return reopened.error();
    file = std::move(reopened.value());
  }
  if (Status st = file->append(lines); !st.ok()) return st;
  coverOwnAppend(lines.size(), file->endOfLastAppend());
  return {};
}

// The final outcomes of one step: the answers are recorded, then every outcome is counted and
// shown in the order it ended. A failure is never remembered, so a later job asks again; an answer
// whose record could not be written counts as a failure to write.
void Collector::finish(RunShared& run, std::vector<LoopOutcome>& outcomes) {
  if (run.blocks) feedBlockRule(run, outcomes);
  const Status written = recordAnswers(run, outcomes);
  for (const LoopOutcome& o : outcomes)
    if (o.libraryDate != 0) noteLibraryDate(o.libraryDate);
  bool streak = false;
  {
    MutexLock lock(&mu_);
    for (LoopOutcome& o : outcomes) {
      if (!o.result) {
        countFailure(o.barcode, o.result.error(), o.kind);
        noteFailure(o.result.error(), o.curlCode);
      } else if (!written.ok() && needsLine(run.job, o)) {
        countFailure(o.barcode, written.error(), FailureKind::Write);
      } else {
        countAnswer(*o.result);
        streak = noteAnswer(*o.result) || streak;
        recent_.push(*o.result, FailureKind::None);
      }
    }
  }
  if (streak)
    log("警告: 本次任务前 " + std::to_string(kInvalidStreak) + " 个应答都是无效(" +
        notices().invalidRetMsg + "),请检查账号 sdogid 和电脑时间");
  refreshState();
}

namespace {

// What an outcome means to the block rule: a failure is neither a hit nor a miss.
BodyAnswer blockAnswer(const LoopOutcome& o) {
  if (!o.result) return BodyAnswer::Neutral;
  if (o.result->Status == "hit") return BodyAnswer::Hit;
  return o.result->Status == "miss" ? BodyAnswer::Miss : BodyAnswer::Neutral;
}

// The barcode's index in a range from `first`: its body less the first. A range's codes all carry
// their check digit; anything else gives an index the block rule holds no body for.
size_t rangeIndex(const std::string& barcode, int64_t first) {
  uint64_t body = 0;
  ean13Body(barcode, body);
  return static_cast<size_t>(static_cast<int64_t>(body) - first);
}

}  // namespace

void Collector::feedBlockRule(RunShared& run, const std::vector<LoopOutcome>& outcomes) {
  for (const LoopOutcome& o : outcomes)
    notePassed(run.blocks->answered(rangeIndex(o.barcode, run.list.firstBody()), blockAnswer(o)));
}

// The bodies of a block the rule left count as passed, and as done, at once, so progress moves.
void Collector::notePassed(int64_t n) {
  if (n == 0) return;
  passed_ += n;
  done_ += n;
  ++blocksLeft_;
}

// Whether the job skips the barcode: the history holds it, or, with recheck_misses, the products
// file has a hit for it or the job took it on before (which the set then records).
bool Collector::alreadyAnswered(RunShared& run, const std::string& barcode) {
  if (run.recheckSkip) return !run.recheckSkip->insert(barcode);
  MutexLock lock(&mu_);
  return inHistory(barcode);
}

// The next barcode to look up. A barcode pasted twice is asked once: a repeat of one already
// taken on in this job (in flight or done) is skipped like one from the history, so it is neither
// asked nor stored twice however far apart the two stand. Only a list can repeat one, so a range
// keeps no such set. A stop ends the walk: what is left is neither asked nor counted.
bool Collector::nextBarcode(RunShared& run, std::string& barcode) {
  MutexLock lock(&run.cursorMu);
  if (run.blocks) return nextBlockBody(run, barcode);
  while (run.cursor < run.list.size()) {
    if (run.cancel.stop_requested()) return false;
    barcode = run.list.at(run.cursor++);
    if (alreadyAnswered(run, barcode) || (run.list.mayRepeat() && !run.taken.insert(barcode))) {
      ++skipped_;
      ++done_;
      continue;
    }
    return true;
  }
  return false;
}

// Under the run's cursorMu: the body the block rule hands out next. A body the history holds is
// skipped and told to the rule as neither hit nor miss. When the rule waits for answers, the run
// says so, and the loop asks again once one has arrived.
bool Collector::nextBlockBody(RunShared& run, std::string& barcode) {
  run.waiting.store(false);
  while (!run.cancel.stop_requested()) {
    const BlockSkip::Step step = run.blocks->next();
    if (step.kind != BlockSkip::Kind::Body) {
      run.waiting.store(step.kind == BlockSkip::Kind::Wait);
      return false;
    }
    barcode = run.list.at(step.index);
    if (!alreadyAnswered(run, barcode)) return true;
    ++skipped_;
    ++done_;
    notePassed(run.blocks->answered(step.index, BodyAnswer::Neutral));
  }
  return false;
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

// "，提前离开号段 12 个，跳过空段 9400": the block rule's share of the end line, "" when off.
std::string blockSkipEnd(const Stats& s) {
  if (s.Plan.SkipEmptyAfter == 0) return "";
  return "，提前离开号段 " + std::to_string(s.BlocksLeft) + " 个，跳过空段 " +
         std::to_string(s.Passed);
}

}  // namespace

// The job holds while any of its loops does (they see the same library), from the first one's
// hold to the last one's end of it; the console shows how long, the log when it began and ended.
void Collector::holdForOutage(RunShared& run, bool on) {
  MutexLock lock(&run.holdMu);
  run.holdingLoops += on ? 1 : -1;
  if (on && run.holdingLoops == 1) {
    outageSince_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    log("中心库连接中断,暂停取新条码,等待恢复");
  } else if (!on && run.holdingLoops == 0) {
    const auto since = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(outageSince_.exchange(0)));
    log("中心库已恢复,继续采集(中断 " + durationText(std::chrono::steady_clock::now() - since) +
        ")");
  }
}

void Collector::logEnd(const RunShared& run) {
  const Stats s = snapshot();
  log("任务结束: " + s.Message + "，总计 " + std::to_string(s.Total) + "，已处理 " +
      std::to_string(s.Done) + "，命中 " + std::to_string(s.Hits) + "，未命中 " +
      std::to_string(s.Miss) + "，无效 " + std::to_string(s.Invalid) + "，错误 " +
      std::to_string(s.Errors) + "，跳过 " + std::to_string(s.Skipped) + blockSkipEnd(s) +
      "，用时 " + durationText(std::chrono::steady_clock::now() - run.startedClock));
}

// The last steps of every run, in this order; running_ goes to 0 last.
void Collector::cleanUp(std::unique_ptr<RunShared> run) {
  {
    MutexLock lock(&run->writeMu);
    closeJobFile(run->outFile);
    closeJobFile(run->collectedFile);
  }
  // Under the job lock, so that two copies in one folder never write the snapshot at once; before
  // running_ goes to 0, as a collector is destroyed only when idle.
  saveHistorySnapshot();
  jobLock_.reset();
  run.reset();
  outageSince_.store(0);
  setCurrent("");
  running_.store(0);
}

namespace {

// The loops of a run and the slots of each. A job that leaves empty blocks runs one loop: the block
// rule hands out only what the answers so far leave undecided, and a loop it tells to wait must be
// the one whose lookups are in flight, or it would idle on another loop's answers. Such a job is
// for a library that allows a few lookups a second, where one core is plenty.
std::vector<int> loopSlots(const JobReq& job) {
  if (job.DelayMs > 0 || job.AutoThrottle || job.Concurrency < 2 ||
      (job.Mode == "range" && job.SkipEmptyAfter > 0))
    return {job.Concurrency};
  return {(job.Concurrency + 1) / 2, job.Concurrency / 2};
}

}  // namespace

void Collector::run(std::unique_ptr<RunShared> shared) {
  const JobReq& job = shared->job;
  RunLoopJob loopJob(*this, *shared);
  LoopSettings settings{.protocol = centralLibrary(sdogID_),
                        .proxy = proxyForURL(proxyEnvFromEnvironment(),
                                             std::string("http://") + lookupHost + kLookupPath),
                        .period = std::chrono::milliseconds(job.DelayMs),
                        .autoThrottle = job.AutoThrottle,
                        .shownIntervalMs = &intervalMs_};

  // The joined loop threads are the run's wait counter.
  std::vector<std::thread> loops;
  std::string noThreads;
  try {
    for (int slots : loopSlots(job)) {
      settings.slots = slots;
      loops.emplace_back([&loopJob, &shared, settings] {
        LookupLoop loop(settings, loopJob, shared->cancel);
        loop.run();
      });
    }
  } catch (const std::exception& e) {  // std::system_error, or std::bad_alloc
    // The system has no more threads to give: the job runs with the loops it got. With none,
    // no barcode would ever be looked up, so the job ends here, saying why.
    if (loops.empty()) noThreads = std::string("无法启动采集线程: ") + e.what();
  }
  for (auto& loop : loops) loop.join();

  std::string writeFailure;
  {
    MutexLock lock(&shared->writeMu);
    writeFailure = shared->writeFailure;
  }
  {
    MutexLock lock(&mu_);
    message_ = !noThreads.empty()                ? noThreads
               : !writeFailure.empty()           ? writeFailure
               : shared->cancel.stop_requested() ? "已停止"
                                                 : "采集完成";
  }
  logEnd(*shared);
  if (const std::string note = notices().failureNote; !note.empty())
    log("最近一次查询失败: " + note);
  saveState(true);
  cleanUp(std::move(shared));
}

}  // namespace norvu
