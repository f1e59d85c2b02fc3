// The hand-over between a run's feeder and its workers: a first-in-first-out queue of barcodes
// with a fixed room. The feeder never runs further ahead of the workers than the room allows, so
// a list of millions costs no more queue memory than a short one, and the history test of a
// barcode happens shortly before its lookup.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.h"

namespace norvu {

class BarcodeQueue {
 public:
  explicit BarcodeQueue(size_t capacity) : capacity_(capacity) {}

  // Puts the barcode, waiting while the queue is full. False, with nothing put, when the job is
  // cancelled first or the queue has been closed.
  bool put(std::string barcode, const CancelToken& cancel);
  // The next barcode, waiting while the queue is empty; none once it is closed and empty.
  std::optional<std::string> take();
  // No more puts: takers drain what is left and then get none.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable_any notFull_;
  std::condition_variable_any notEmpty_;
  std::deque<std::string> items_;  // at most capacity_
  size_t capacity_;
  bool closed_ = false;
};

}  // namespace norvu
