// The block rule's bookkeeping (see block_skip.h): per open block, a small window of its
// handed-out bodies, read into the run of misses from its front as answers fill its holes.
#include "job/block_skip.h"

#include <algorithm>

namespace norvu {

BlockSkip::BlockSkip(int64_t firstBody, int64_t count, int64_t blockSize, int32_t missesToLeave,
                     size_t maxOpen)
    : first_(firstBody),
      count_(static_cast<size_t>(count)),
      size_(blockSize),
      missesToLeave_(missesToLeave),
      maxOpen_(std::max<size_t>(maxOpen, 1)) {}

// The run the block would reach were every body still in flight a miss: at N, a body handed out
// now might not be needed.
bool BlockSkip::atLimit(const Block& b) const {
  int32_t run = b.run;
  for (const auto& [index, state] : b.window) {
    if (state == State::Hit) run = 0;
    if (state == State::Miss || state == State::Pending) ++run;
  }
  return run >= missesToLeave_;
}

BlockSkip::Step BlockSkip::next() {
  MutexLock lock(&mu_);
  for (auto it = open_.begin(); it != open_.end(); ++it)
    if (!atLimit(it->second)) return take(it);
  if (open_.size() < maxOpen_ && frontier_ < count_) {
    const int64_t block = blockOf(frontier_);
    const size_t end = std::min(static_cast<size_t>((block + 1) * size_ - first_), count_);
    auto it = open_.emplace(block, Block{.next = frontier_, .end = end}).first;
    frontier_ = end;
    return take(it);
  }
  return {open_.empty() ? Kind::Done : Kind::Wait};
}

// A block whose last body is handed out closes: no answer can pass anything of it any more.
BlockSkip::Step BlockSkip::take(Open::iterator it) {
  Block& b = it->second;
  const size_t index = b.next++;
  b.window.emplace_back(index, State::Pending);
  if (b.next == b.end) open_.erase(it);
  return {Kind::Body, index};
}

int64_t BlockSkip::answered(size_t index, BodyAnswer answer) {
  MutexLock lock(&mu_);
  const auto it = open_.find(blockOf(index));
  if (it == open_.end()) return 0;
  Block& b = it->second;
  auto at = std::lower_bound(b.window.begin(), b.window.end(), index,
                             [](const auto& entry, size_t i) { return entry.first < i; });
  if (at == b.window.end() || at->first != index) return 0;
  at->second = answer == BodyAnswer::Hit    ? State::Hit
               : answer == BodyAnswer::Miss ? State::Miss
                                            : State::Neutral;
  readRun(b);
  if (b.run < missesToLeave_) return 0;
  const auto passed = static_cast<int64_t>(b.end - b.next);
  ++blocksLeft_;
  open_.erase(it);
  return passed;
}

// Reads answered bodies from the window's front into the run, up to the first still in flight.
void BlockSkip::readRun(Block& b) const {
  while (!b.window.empty() && b.window.front().second != State::Pending && b.run < missesToLeave_) {
    const State s = b.window.front().second;
    b.window.pop_front();
    if (s == State::Hit) b.run = 0;
    if (s == State::Miss) ++b.run;
  }
}

int64_t BlockSkip::blocksLeft() {
  MutexLock lock(&mu_);
  return blocksLeft_;
}

}  // namespace norvu
