// The console window must never hold the program up. On Windows a selection in the console window
// (QuickEdit) stops every write to it until the selection ends; a log line written there under the
// log's lock would then stall whichever thread logs next: a job's run, /api/start, the server. So
// what goes to the console is handed to one writer thread through a bounded queue. When the console
// does not take lines and the queue is full, further lines are dropped and counted, and the console
// is told how many once it moves again; the log file, written by the caller, keeps every line.
#pragma once

#include <absl/base/thread_annotations.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"

namespace norvu {

class ConsoleWriter {
 public:
  // Does the actual write, which may block; the process uses writeStream (platform/console.h).
  using WriteFn = std::function<void(int fd, std::string_view text)>;

  static constexpr size_t kDefaultCapacity = 2000;  // lines; minutes of a busy job's log

  explicit ConsoleWriter(WriteFn write, size_t capacity = kDefaultCapacity);
  // Writes what is queued, then ends the thread: waits as long as the console blocks.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Queues `text` for descriptor `fd` (1 or 2) and returns at once. False when the queue was full
  // and the text was dropped (counted).
  bool post(int fd, std::string text);
  // Waits until everything posted before the call has been written, at most `timeout`. True when
  // it was; false when the console is still blocked.
  bool flush(std::chrono::milliseconds timeout);
  // Lines dropped so far.
  uint64_t dropped();

 private:
  struct Item {
    int fd;
    std::string text;
  };
  void run();
  void queueDropNotice() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const WriteFn write_;
  const size_t capacity_;
  Mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Item> queue_ ABSL_GUARDED_BY(mu_);
  uint64_t posted_ ABSL_GUARDED_BY(mu_) = 0;   // items queued so far (notices included)
  uint64_t written_ ABSL_GUARDED_BY(mu_) = 0;  // items written so far
  uint64_t dropped_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t unreported_ ABSL_GUARDED_BY(mu_) = 0;  // dropped, console not told yet
  int droppedFd_ ABSL_GUARDED_BY(mu_) = 2;        // where the last dropped line was to go
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// The notice that stands in for dropped lines on the console.
std::string droppedLinesNotice(uint64_t n);

}  // namespace norvu
