// The writer thread never holds the queue's lock while it writes, so a post() waits at most for
// another post() or a pop, never for the console.
#include "app/console_writer.h"

#include <utility>

#include "app/log.h"

namespace norvu {

std::string droppedLinesNotice(uint64_t n) {
  return "（控制台窗口暂停输出期间略去 " + std::to_string(n) + " 行，完整内容见日志文件 " +
         kLogFileName + "）\n";
}

ConsoleWriter::ConsoleWriter(WriteFn write, size_t capacity)
    : write_(std::move(write)), capacity_(capacity), thread_([this] { run(); }) {}

ConsoleWriter::~ConsoleWriter() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool ConsoleWriter::post(int fd, std::string text) {
  {
    MutexLock lock(&mu_);
    if (queue_.size() >= capacity_) {
      dropped_++;
      unreported_++;
      droppedFd_ = fd;
      return false;
    }
    if (unreported_ > 0) queueDropNotice();
    queue_.push_back(Item{fd, std::move(text)});
    posted_++;
  }
  changed_.notify_all();
  return true;
}

void ConsoleWriter::queueDropNotice() {
  queue_.push_back(Item{droppedFd_, droppedLinesNotice(unreported_)});
  posted_++;
  unreported_ = 0;
}

bool ConsoleWriter::flush(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(&mu_);
  const uint64_t target = posted_;
  WaitLock wl{mu_};
  while (written_ < target) {
    if (changed_.wait_until(wl, deadline) == std::cv_status::timeout) return written_ >= target;
  }
  return true;
}

uint64_t ConsoleWriter::dropped() {
  MutexLock lock(&mu_);
  return dropped_;
}

// Ends only when asked to and nothing is left to write: the destructor's promise.
void ConsoleWriter::run() {
  WaitLock wl{mu_};
  mu_.Lock();
  for (;;) {
    while (queue_.empty() && !stopping_) changed_.wait(wl);
    if (queue_.empty()) break;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    mu_.Unlock();
    write_(item.fd, item.text);
    mu_.Lock();
    written_++;
    if (queue_.empty() && unreported_ > 0) queueDropNotice();
    changed_.notify_all();
  }
  mu_.Unlock();
}

}  // namespace norvu
