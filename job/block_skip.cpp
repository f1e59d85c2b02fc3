// The block rule's bookkeeping (see block_skip.h): one small window of the current block's
// handed-out bodies, read into the run of misses from its front as answers fill its holes.
#include "job/block_skip.h"

#include <algorithm>

namespace norvu {

BlockSkip::BlockSkip(int64_t firstBody, int64_t count, int64_t blockSize, int32_t missesToLeave)
    : first_(firstBody), count_(count), size_(blockSize), missesToLeave_(missesToLeave) {}

// A new block starts with an empty run; answers still due from the last one no longer matter, as
// all its bodies have been handed out or passed.
void BlockSkip::enterBlock(int64_t block) {
  block_ = block;
  window_.clear();
  run_ = 0;
  left_ = false;
}

size_t BlockSkip::resumeAt(size_t index) {
  MutexLock lock(&mu_);
  const int64_t block = blockOf(index);
  if (block != block_) enterBlock(block);
  if (!left_) return index;
  ++blocksLeft_;
  const int64_t next = std::min((block + 1) * size_ - first_, count_);
  enterBlock(block + 1);
  return static_cast<size_t>(next);
}

void BlockSkip::handedOut(size_t index) {
  MutexLock lock(&mu_);
  if (blockOf(index) != block_) enterBlock(blockOf(index));
  window_.emplace_back(index, State::Pending);
}

void BlockSkip::answered(size_t index, BodyAnswer answer) {
  MutexLock lock(&mu_);
  if (blockOf(index) != block_) return;
  auto it = std::lower_bound(window_.begin(), window_.end(), index,
                             [](const auto& entry, size_t i) { return entry.first < i; });
  if (it == window_.end() || it->first != index) return;
  it->second = answer == BodyAnswer::Hit    ? State::Hit
               : answer == BodyAnswer::Miss ? State::Miss
                                            : State::Neutral;
  readRun();
}

// Reads answered bodies from the window's front into the run, up to the first still in flight.
// Leaving is final: answers after the run reached N change nothing.
void BlockSkip::readRun() {
  while (!window_.empty() && window_.front().second != State::Pending) {
    const State s = window_.front().second;
    window_.pop_front();
    if (s == State::Hit) run_ = 0;
    if (s == State::Miss) ++run_;
    if (run_ >= missesToLeave_) left_ = true;
  }
}

int64_t BlockSkip::blocksLeft() {
  MutexLock lock(&mu_);
  return blocksLeft_;
}

}  // namespace norvu
