// The rule that lets a range job leave a block of codes once the library has answered "miss" N
// times in a row there. Companies number their products from the low end of their own block of
// item references, so a block's products sit at its start and a long run of misses means the rest
// of the block is empty; asking it would spend the account's few lookups a second on misses.
//
// A block is the bodies that agree in all but their last digits (block_size of them). The run is
// counted in body order, not arrival order: up to twenty answers are in flight and arrive shuffled,
// and a miss that arrives early must not count past a body still unanswered before it. So the run
// is read from the block's first handed-out body upward and stops at the first body still in
// flight. A hit resets it; invalid answers and failures neither extend nor reset it, and bodies the
// job skips (the history holds them) are never handed out, so they are not in the run at all.
// Once the run reaches N the block is left for good: bodies not yet handed out are passed, the
// ones in flight complete and count as usual.
//
// The rule knows nothing of how products are numbered beyond that; it only follows the answers.
// One instance serves one range job; its calls come from the run's cursor (under the run's cursor
// lock, which is taken before this one) and from the recording of each step, on any loop's thread.
#pragma once

#include <absl/base/thread_annotations.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "base/mutex.h"

namespace norvu {

// What an answer means to the run of misses.
enum class BodyAnswer { Hit, Miss, Neutral };

class BlockSkip {
 public:
  // A range of `count` bodies from `firstBody`, blocks of `blockSize` bodies (a power of ten), left
  // after `missesToLeave` misses in a row.
  BlockSkip(int64_t firstBody, int64_t count, int64_t blockSize, int32_t missesToLeave);

  // Where the walk goes on when the cursor stands at `index` (an index into the range): `index`
  // itself, or, when the block it lies in has been left, the first index of the next block (or the
  // range's size). The caller counts the indices jumped over as passed.
  size_t resumeAt(size_t index);
  // The body at `index` goes to a lookup; called in ascending order, after resumeAt(index).
  void handedOut(size_t index);
  // The final answer for the body at `index`.
  void answered(size_t index, BodyAnswer answer);
  // How many blocks were left before all their bodies were handed out.
  int64_t blocksLeft();

 private:
  enum class State { Pending, Hit, Miss, Neutral };

  int64_t blockOf(size_t index) const { return (first_ + static_cast<int64_t>(index)) / size_; }
  void enterBlock(int64_t block) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void readRun() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const int64_t first_;
  const int64_t count_;
  const int64_t size_;
  const int32_t missesToLeave_;
  Mutex mu_;
  int64_t block_ ABSL_GUARDED_BY(mu_) = -1;  // the block the cursor is in
  // The block's handed-out bodies from the first one not yet read into the run, ascending.
  std::deque<std::pair<size_t, State>> window_ ABSL_GUARDED_BY(mu_);
  int32_t run_ ABSL_GUARDED_BY(mu_) = 0;  // misses in a row so far, in body order
  bool left_ ABSL_GUARDED_BY(mu_) = false;
  int64_t blocksLeft_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace norvu
