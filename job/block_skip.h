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
// job skips (the history holds them) are not in the run at all. Once the run reaches N the block is
// left for good: bodies not yet handed out are passed, the ones in flight complete and count as
// usual.
//
// The rule hands out no body that the run could make needless: a block gets its next body only
// while its run, counting every body still in flight as a miss, is short of N. Handing out further
// would cost, per empty block, a lookup for every slot that finishes while one answer of the run is
// late, which at twenty in flight was half as much again as N. So the job asks exactly what it
// would ask one lookup at a time. A free slot that finds its block at that limit takes the next
// block instead: several blocks are open at once, at most one per slot, the lowest preferred.
// When every open block is at its limit and no further one may open, there is nothing to hand out
// until an answer arrives; as a block at its limit always has a body in flight, an answer does
// arrive and the job cannot wait for ever.
//
// The rule knows nothing of how products are numbered beyond that; it only follows the answers.
// One instance serves one range job; its calls come from the run's cursor (under the run's cursor
// lock, which is taken before this one) and from the recording of each step, on any loop's thread.
#pragma once

#include <absl/base/thread_annotations.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "base/mutex.h"

namespace norvu {

// What an answer means to the run of misses. A body the history holds is told as Neutral.
enum class BodyAnswer { Hit, Miss, Neutral };

class BlockSkip {
 public:
  // A range of `count` bodies from `firstBody`, blocks of `blockSize` bodies (a power of ten), left
  // after `missesToLeave` misses in a row, at most `maxOpen` blocks open at once.
  BlockSkip(int64_t firstBody, int64_t count, int64_t blockSize, int32_t missesToLeave,
            size_t maxOpen);

  enum class Kind { Body, Wait, Done };
  struct Step {
    Kind kind;
    size_t index = 0;  // with Body: the index into the range of the body to hand out
  };
  // The next body to hand out, taken: the caller hands it to a lookup, or tells answered() that
  // the history holds it. Wait: nothing until an answer arrives. Done: every block is closed.
  Step next();
  // The final answer for a body next() gave. Returns how many bodies this answer passed (those not
  // yet handed out of the block it made the rule leave), 0 when it left none.
  int64_t answered(size_t index, BodyAnswer answer);
  // How many blocks were left before all their bodies were handed out.
  int64_t blocksLeft();

 private:
  enum class State { Pending, Hit, Miss, Neutral };
  struct Block {
    size_t next;  // the next index to hand out
    size_t end;   // one past its last index
    // Handed-out bodies from the first one not yet read into the run, ascending.
    std::deque<std::pair<size_t, State>> window{};
    int32_t run = 0;  // misses in a row so far, in body order
  };
  using Open = std::map<int64_t, Block>;  // by block number, so the lowest comes first

  int64_t blockOf(size_t index) const { return (first_ + static_cast<int64_t>(index)) / size_; }
  bool atLimit(const Block& b) const;
  Step take(Open::iterator it) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void readRun(Block& b) const;

  const int64_t first_;
  const size_t count_;
  const int64_t size_;
  const int32_t missesToLeave_;
  const size_t maxOpen_;
  Mutex mu_;
  Open open_ ABSL_GUARDED_BY(mu_);
  size_t frontier_ ABSL_GUARDED_BY(mu_) = 0;  // the first index of the first block not yet opened
  int64_t blocksLeft_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace norvu
