// The pacing of a job: one tick source shared by all workers of a run, so that the delay paces
// the job as a whole, however many workers there are.
//
// The rule: ticks fall due every period, counted from the ticker's start (the first one a full
// period after it). Each tick lets exactly one waiting worker go. A tick that falls due while no
// worker waits is held, one at most, for the next worker that comes to wait; further ticks while
// one is held are dropped, so a slow stretch is never followed by a catch-up burst.
//
// A stall (the process stopped, the machine asleep, the loop kept from running) must not end in
// a burst either: twenty workers waiting through a minute would otherwise all find their tick due
// at once and go together, which a rate-limited library refuses. The loop looks at the ticker at
// least every twentieth of a second, so ticks found overdue by more than kLateWake (or by more
// than a period, for a long one) were missed, not merely seen late: one of them counts, the rest
// are dropped, and the ticks start again one period after the wake-up. A wake-up only a little
// late (the Windows timer's coarse steps) still counts every tick it passed, so that a short
// period keeps its rate. The rule reads only the clock it is given; whether that clock ran on
// while the machine slept (it does on Windows, not on Linux) changes how long the stall looks,
// never what follows it.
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

  // The longest a wake-up may come after a tick and still count every tick it passed.
  static constexpr Clock::duration kLateWake = std::chrono::milliseconds(50);

  // Accounts for every tick due by `now`: each goes to a waiting worker that has none yet, else
  // it is held if nothing is held, else dropped. After a stall only one counts (see above).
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
