// The pacing of a job: one tick source shared by all workers of a run, so that the delay paces
// the job as a whole, however many workers there are.
//
// The rule: ticks fall due every period, counted from the ticker's start (the first one a full
// period after it). Each tick lets exactly one waiting worker go. A tick that falls due while no
// worker waits is held, one at most, for the next worker that comes to wait; further ticks while
// one is held are dropped, so a slow stretch is never followed by a catch-up burst.
//
// The period can change while the ticker runs (auto_throttle): the next tick then falls due one new
// period after the last one. A period of zero lets every waiter go at once. A hold keeps every
// tick back until a given time and drops the one held; the ticks start again from there.
//
// There is no background thread: TickRule is that bookkeeping on explicit times, and the job's
// event loop (lookup_loop.h) drives it with the steady clock, asking it whenever it wakes.
#pragma once

#include <chrono>
#include <cstdint>

namespace norvu {

class TickRule {
 public:
  using Clock = std::chrono::steady_clock;

  TickRule(Clock::time_point start, Clock::duration period)
      : next_(start + period), period_(period) {}

  // Accounts for every tick due by `now`: each goes to a waiting worker that has none yet, else
  // it is held if nothing is held, else dropped.
  void advance(Clock::time_point now);
  // A worker begins to wait.
  void join() { ++waiting_; }
  // A waiting worker takes a tick if one is there (handed to the waiters or held).
  bool tryTake();
  // A waiting worker gives up (cancelled); a tick handed to it becomes the held one.
  void leave();
  Clock::time_point nextDue() const { return next_; }
  // The period from now on; the next tick falls due one new period after the last one.
  void setPeriod(Clock::time_point now, Clock::duration period);
  // No tick falls due before `until`: the held tick is dropped, and ticks start again from there.
  void holdUntil(Clock::time_point until);

 private:
  // Invariant: available_ <= waiting_ + 1 (one per waiting worker, plus the held one).
  Clock::time_point next_;
  Clock::duration period_;
  int64_t waiting_ = 0;
  int64_t available_ = 0;
  Clock::time_point hold_{};
};

}  // namespace norvu
