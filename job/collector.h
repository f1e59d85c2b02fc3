// The one Collector of the process: all job state, shared by every HTTP handler and by the tasks of
// the running job. It lives from start-up to the end of the process and is never replaced.
//
// Locks and their order:
//   startMu (held through the whole of Start)  before  mu
//   writeMu (one per run, see run.cpp)         before  mu
// mu guards outPath, cancel, startedAt, message, recent and seen, and is only ever held for short
// copies or single history-set steps: no file, network or waiting operation happens under it.
// The counters and running are atomics; current is swapped whole under its own tiny lock. sdogID, outFile and collectedFp are written only
// while no job runs, and a job's end clears the files before running returns to 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/append_file.h"
#include "job/barcode.h"
#include "base/cancel.h"
#include "base/error.h"
#include "records/history.h"
#include "lookup/lookup_client.h"
#include "job/job.h"
#include "records/product.h"

namespace norvu {

inline constexpr size_t kRecentMax = 60;

class Collector {
 public:
  Collector();
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Status and history (collector.cpp).
  Stats snapshot();
  std::vector<Product> recentResults();
  void pushRecent(const Product& p);
  void loadCollected();
  Status loadSeen(const std::string& path);
  bool isRunning() const { return running.load() == 1; }
  void Stop();

  // Job start (start.cpp) and run (run.cpp).
  Status Start(JobReq job);
  std::vector<std::string> unrecordedBarcodes(const std::string& path);
  void run(CancelSource cancelSrc, BarcodeList list, JobReq job);

  // Fields, in the order the system describes them.
  std::mutex mu;
  std::unique_ptr<LookupClient> client;
  std::string sdogID;
  std::string outPath;                    // mu
  std::unique_ptr<AppendFile> outFile;    // open while a job runs
  std::optional<CancelSource> cancel;     // mu; never cleared once set
  std::atomic<int64_t> total{0};
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> hits{0};
  std::atomic<int64_t> miss{0};
  std::atomic<int64_t> invalid{0};
  std::atomic<int64_t> errors{0};
  std::atomic<int64_t> skipped{0};
  std::atomic<int32_t> running{0};
  // The barcode a worker began most recently. Readers always see a whole text: the pointer is
  // swapped under currentMu, a lock held only for that swap (never by anything that waits), so
  // status polls do not wait for workers.
  std::shared_ptr<const std::string> current;
  mutable std::mutex currentMu;
  std::string startedAt;                       // mu
  std::string message;                         // mu
  HistorySet seen;                             // mu
  std::unique_ptr<AppendFile> collectedFp;     // like outFile; null when its opening failed
  std::deque<Product> recent;                  // mu; oldest first, at most kRecentMax
  std::mutex startMu;

  void setCurrent(std::string barcode);
  std::string currentText() const;
};

// The account id: $NORVU_SDOGID when set and non-empty, otherwise the flag value (untrimmed).
std::string resolveSdogID(const std::string& flagValue);

// Builds the process's collector: account id, lookup client, history from collected.txt.
std::unique_ptr<Collector> NewCollector(const std::string& sdogidFlag);

}  // namespace norvu
