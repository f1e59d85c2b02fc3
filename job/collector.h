// The one Collector of the process: all job state, shared by every HTTP handler and by the tasks of
// the running job. It lives from start-up to the end of the process and is never replaced.
//
// Locks and their order:
//   startMu_ (held through the whole of start)  before  mu_
//   writeMu (one per run, see run_shared.h)     before  mu_
//   cursorMu (one per run, see run_shared.h)    before  mu_
//   cursorMu                                     before  the block rule's own lock (block_skip.h)
//   startMu_                                     before  stateMu_ (never held with mu_)
//   snapshotMu_ (held through a snapshot write) before  mu_
// mu_ guards outPath_, cancel_, startedAt_, message_, recent_, plan_, seen_, extra_,
// collectedCovered_ and collectedBacklog_,
// and is only ever held for short copies or single history-set steps: no file, network or waiting
// operation happens under it. The counters (failures_ too) and running_ are atomics; current_ is
// swapped whole under its own tiny lock. What one job's run shares (its files, cursor, recheck set
// and clock) is the run's own object (run_shared.h), not the Collector's. sdogID_ and jobLock_ are
// written only while no job runs, log_ and port_ before the first job, and a job's end drops its
// lock before running_ returns to 0. ABSL_GUARDED_BY states the rest; clang checks it
// (-Wthread-safety in the `fuzz` preset).
#pragma once

#include <absl/base/thread_annotations.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/mutex.h"
#include "client/failure_kind.h"
#include "job/barcode.h"
#include "job/job.h"
#include "job/job_lock.h"
#include "job/job_state.h"
#include "job/recent_list.h"
#include "job/run_shared.h"
#include "records/append_file.h"
#include "records/collected_file.h"
#include "records/history.h"
#include "records/product.h"

namespace norvu {

inline constexpr size_t kRecentMax = 60;

struct LoopOutcome;

class Collector {
 public:
  Collector();
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Status and history (collector.cpp).
  Stats snapshot();
  std::vector<Product> recentResults();
  // The recent list and, for each entry, the kind of its failure (None for an answer), taken in one
  // step so that the two line up.
  void recentResults(std::vector<Product>& products, std::vector<FailureKind>& kinds);
  void pushRecent(const Product& p, FailureKind kind = FailureKind::None);
  // This job's failures by kind, indexed by FailureKind.
  std::array<int64_t, kFailureKinds> failureTally() const;
  void loadCollected();
  Status loadSeen(const std::string& path);
  // Writes the history's snapshot beside collected.txt when collected.txt is large enough for it
  // to pay and the history has grown since the last one; failures are silent (only a cache).
  void saveHistorySnapshot();
  bool isRunning() const { return running_.load() == 1; }
  void stop();
  // Whether the history set holds the barcode, and how many it holds.
  bool remembers(const std::string& barcode);
  size_t historySize();
  // The account id lookups are signed with ("" when none is configured yet).
  const std::string& sdogID() const { return sdogID_; }
  // Where the job's log lines go (the process log); set once, before the first job.
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // The port this copy serves on, which its job lock names to other copies; set before serving.
  void setPort(int port) { port_ = port; }
  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  // Job start (start.cpp) and run (run.cpp).
  Status start(JobReq job);

  // What a clerk is told beyond the counters (notices.cpp): a job an earlier process left
  // unended, the library's clock, a job whose first answers were all refused alike, the Chinese
  // for the latest failure, and a working folder the program cannot write to.
  struct Notices {
    std::optional<JobState> interrupted;
    int64_t libraryNowMs = 0;  // the library's clock now, from its latest Date header; 0 unknown
    // kInvalidStreak when the job's first answers were all invalid alike, else 0.
    int64_t invalidStreak = 0;
    std::string invalidRetMsg;  // their retmsg
    std::string failureNote;    // the latest failure in Chinese, the system's text after it
    std::string folderProblem;  // why the working folder cannot be written to, "" when it can
  };
  static constexpr int64_t kInvalidStreak = 20;
  Notices notices();
  // At start-up: reads the state file a crashed process left unended (and logs it), and checks
  // that the working folder can be written to.
  void loadInterrupted();
  void checkWorkingFolder();
  // Starts the interrupted (or latest) job's plan again, signed with `sdogID` when it is not "".
  Status Resume(const std::string& sdogID);

 private:
  friend struct CollectorPeer;  // tests and benchmarks that set up a state directly
  friend std::unique_ptr<Collector> newCollector(const std::string& sdogidFlag);
  friend struct RunLoopJob;  // a run's way back in for each barcode

  std::vector<std::string> unrecordedBarcodes(const std::string& path);
  void run(std::unique_ptr<RunShared> run);
  bool nextBarcode(RunShared& run, std::string& barcode);
  bool nextBlockBody(RunShared& run, std::string& barcode)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(run.cursorMu);
  void feedBlockRule(RunShared& run, const std::vector<LoopOutcome>& outcomes);
  void notePassed(int64_t n);
  void finish(RunShared& run, std::vector<LoopOutcome>& outcomes);
  void holdForOutage(RunShared& run, bool on);
  bool alreadyAnswered(RunShared& run, const std::string& barcode)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(run.cursorMu);
  bool inHistory(const std::string& barcode) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void absorbCollected(CollectedRead&& read) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void countAnswer(const Product& p);
  void countFailure(const std::string& barcode, const Error& err, FailureKind kind)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  Status recordAnswers(RunShared& run, const std::vector<LoopOutcome>& outcomes);
  void rememberAnswers(RunShared& run, const std::vector<LoopOutcome>& outcomes, bool linesWritten)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(run.writeMu);
  void stopRun(RunShared& run, std::string message) ABSL_EXCLUSIVE_LOCKS_REQUIRED(run.writeMu);
  Status appendCollected(RunShared& run, const std::string& lines)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(run.writeMu);
  Status appendCollectedTo(std::unique_ptr<AppendFile>& file, const std::string& lines);
  void readCollectedOn();
  void coverOwnAppend(size_t bytes, int64_t end);
  Status completeCollected(AppendFile& collected, const std::vector<std::string>& unrecorded);
  void logEnd(const RunShared& run);
  void cleanUp(std::unique_ptr<RunShared> run);
  void setCurrent(std::string barcode);
  std::string currentText() const;

  // Fields, in the order the system describes them.
  Mutex mu_;
  std::string sdogID_;
  std::string outPath_ ABSL_GUARDED_BY(mu_);
  std::optional<CancelSource> cancel_ ABSL_GUARDED_BY(mu_);  // never cleared once set
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> done_{0};
  std::atomic<int64_t> hits_{0};
  std::atomic<int64_t> miss_{0};
  std::atomic<int64_t> invalid_{0};
  std::atomic<int64_t> errors_{0};
  std::atomic<int64_t> skipped_{0};
  std::atomic<int32_t> running_{0};
  // The barcode whose lookup began most recently. Readers always see a whole text: the pointer is
  // swapped under currentMu_, a lock held only for that swap (never by anything that waits), so
  // status polls do not wait for the run.
  mutable Mutex currentMu_;
  std::shared_ptr<const std::string> current_ ABSL_GUARDED_BY(currentMu_);
  std::string startedAt_ ABSL_GUARDED_BY(mu_);
  std::string message_ ABSL_GUARDED_BY(mu_);
  // The history is seen_ and extra_, kept disjoint: seen_ holds what collected.txt holds (the
  // snapshot is written from it alone), extra_ the barcodes of products files that collected.txt
  // lacks (a products file from elsewhere, or written while collected.txt was gone).
  HistorySet seen_ ABSL_GUARDED_BY(mu_);
  HistorySet extra_ ABSL_GUARDED_BY(mu_);
  // Bytes of collected.txt, from its start, whose lines seen_ holds: where a read of the lines
  // appended since goes on (other copies in the folder append to it too), and what the snapshot
  // records as the bytes it covers. This process's own appends move it on when they land right
  // there, so that a later read does not take them again.
  uint64_t collectedCovered_ ABSL_GUARDED_BY(mu_) = 0;
  // What the last snapshot written or loaded covered and how many codes it held; one writer at a
  // time (a job's end, a test).
  Mutex snapshotMu_;
  uint64_t snapshotCovered_ ABSL_GUARDED_BY(snapshotMu_) = 0;
  size_t snapshotSize_ ABSL_GUARDED_BY(snapshotMu_) = 0;
  RecentList<kRecentMax> recent_ ABSL_GUARDED_BY(mu_);  // with each entry's failure kind
  JobPlan plan_ ABSL_GUARDED_BY(mu_);                   // the latest job's, for the console
  // Fields beyond the system's own: the job's failures by kind, its pacing interval, and the log.
  std::array<std::atomic<int64_t>, kFailureKinds> failures_{};
  // The job's pacing interval in milliseconds: delay_ms, or what auto_throttle made of it.
  std::atomic<int64_t> intervalMs_{0};
  // While the job holds for an outage of the library: when it began, as steady-clock ticks since
  // the clock's epoch; 0 otherwise.
  std::atomic<int64_t> outageSince_{0};
  std::function<void(const std::string&)> log_;
  Mutex startMu_;
  // The working directory's job lock, held while a job runs, and this copy's port.
  std::unique_ptr<JobLock> jobLock_;
  int port_ = 0;
  // collected.txt lines a failed append left unwritten; the next start writes them first.
  std::string collectedBacklog_ ABSL_GUARDED_BY(mu_);
  // A range job's bodies passed by the block rule (skip_empty_after), and the blocks left so.
  std::atomic<int64_t> passed_{0};
  std::atomic<int64_t> blocksLeft_{0};

  // Behind Notices (notices.cpp). The state file is written by one thread at a time (stateMu_);
  // the loops refresh it at most every kStateRefresh.
  void saveState(bool ended);
  void refreshState();
  // True when this answer completes a streak of invalid ones (the caller logs it, outside mu_).
  bool noteAnswer(const Product& p) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void noteFailure(const Error& err, int curlCode) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void noteLibraryDate(int64_t date);
  void resetNotices();
  std::optional<JobState> interrupted_ ABSL_GUARDED_BY(mu_);
  std::string folderProblem_ ABSL_GUARDED_BY(mu_);
  std::string failureNote_ ABSL_GUARDED_BY(mu_);
  int64_t earlyAnswers_ ABSL_GUARDED_BY(mu_) = 0;  // the job's answers, counted up to the streak
  bool earlyAllInvalid_ ABSL_GUARDED_BY(mu_) = true;
  std::string earlyRetMsg_ ABSL_GUARDED_BY(mu_);
  std::atomic<int64_t> libraryDateMs_{0};      // the latest Date header, in ms since 1970
  std::atomic<int64_t> libraryDateSeenMs_{0};  // when it arrived, steady clock in ms
  std::atomic<bool> clockLogged_{false};       // the job logged a clock that is off
  Mutex stateMu_;
  std::chrono::steady_clock::time_point stateSaved_ ABSL_GUARDED_BY(stateMu_);
  JobState state_ ABSL_GUARDED_BY(stateMu_);  // the running job's, as the file holds it
};

// "collected.txt: No space left on device": a file's name and the system's reason for a failure.
std::string fileFailureReason(const std::string& name, const Error& err, bool chinese = false);

// The account id: $NORVU_SDOGID when set and non-empty, otherwise the flag value (untrimmed).
std::string resolveSdogID(const std::string& flagValue);

// Builds the process's collector: account id and history from collected.txt.
std::unique_ptr<Collector> newCollector(const std::string& sdogidFlag);

}  // namespace norvu
