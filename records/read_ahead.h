// Sequential reading of a large file on a thread of its own, a few blocks ahead of the consumer:
// copying the bytes out of the system's file cache then overlaps with decoding them, which on
// the products file is a good third of the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace norvu {

class ReadAhead {
 public:
  // Starts reading `fd` (not owned; it must stay open while this object lives) in blocks of
  // `blockSize` bytes, holding at most `blocks` of them ahead.
  ReadAhead(int fd, size_t blockSize, size_t blocks);
  // Stops the reading thread and waits for it.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Copies the next block to dst, which must have room for blockSize bytes, and returns its
  // length; 0 once the file is at its end or a read failed (the stream ends there alike).
  size_t next(char* dst);

 private:
  void produce();

  const int fd_;
  const size_t blockSize_;
  // A block and its length belong to the producer until it is counted in filled_, then to the
  // consumer until it is counted out: the counts hand them over, so they need no lock.
  std::vector<std::unique_ptr<char[]>> block_;
  std::vector<size_t> length_;
  Mutex mu_;
  std::condition_variable_any changed_;
  size_t head_ ABSL_GUARDED_BY(mu_) = 0;     // next block for the consumer
  size_t filled_ ABSL_GUARDED_BY(mu_) = 0;   // blocks read and not yet consumed
  bool ended_ ABSL_GUARDED_BY(mu_) = false;  // the producer has read its last block
  bool stop_ ABSL_GUARDED_BY(mu_) = false;   // the consumer is gone
  std::thread thread_;
};

}  // namespace norvu
