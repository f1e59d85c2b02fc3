#include "records/read_ahead.h"

#include "platform/file.h"

#include <cerrno>
#include <cstring>

namespace norvu {

ReadAhead::ReadAhead(int fd, size_t blockSize, size_t blocks)
    : fd_(fd), blockSize_(blockSize), length_(blocks, 0) {
  for (size_t i = 0; i < blocks; i++) block_.emplace_back(new char[blockSize]);
  thread_ = std::thread(&ReadAhead::produce, this);
}

ReadAhead::~ReadAhead() {
  {
    MutexLock lock(&mu_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Fills the blocks in ring order. A block shorter than blockSize is the last one.
void ReadAhead::produce() {
  const size_t n = block_.size();
  for (size_t tail = 0;; tail = (tail + 1) % n) {
    {
      MutexLock lock(&mu_);
      WaitLock wl{mu_};
      while (!stop_ && filled_ >= n) changed_.wait(wl);
      if (stop_) return;
    }
    // The block at tail belongs to this thread until it is counted as filled.
    char* dst = block_[tail].get();
    size_t got = 0;
    while (got < blockSize_) {
      const int64_t r = readSome(fd_, dst + got, blockSize_ - got);
      if (r <= 0) break;  // end of file, or a read error that ends the stream
      got += static_cast<size_t>(r);
    }
    length_[tail] = got;
    bool last = got < blockSize_;
    {
      MutexLock lock(&mu_);
      filled_++;
      ended_ = last;
    }
    changed_.notify_all();
    if (last) return;
  }
}

size_t ReadAhead::next(char* dst) {
  size_t at = 0;
  {
    MutexLock lock(&mu_);
    WaitLock wl{mu_};
    while (filled_ == 0 && !ended_) changed_.wait(wl);
    if (filled_ == 0) return 0;
    at = head_;
  }
  // The block at head_ is the consumer's until it is counted out below.
  const size_t n = length_[at];
  std::memcpy(dst, block_[at].get(), n);
  {
    MutexLock lock(&mu_);
    head_ = (head_ + 1) % block_.size();
    filled_--;
  }
  changed_.notify_all();
  return n;
}

}  // namespace norvu
