// The shared pacing tick source (see ticker.h for the rule).
#include "job/ticker.h"

#include <algorithm>

namespace norvu {

// Paces the workers sharing one Ticker: wait() registers the caller, then takes a tick or sleeps
// until the next is due, while period changes and holds wake sleepers. Unused ticks are capped at
// one beyond the waiters, so idleness earns no burst.
void TickRule::advance(Clock::time_point now) {
  if (now < next_) return;
  if (period_ == Clock::duration::zero()) {
    available_ = waiting_ + 1;
    return;
  }
  // With a 100 ms period, next_ at 100 and now at 350, due is 3 and next_ becomes 400; with nobody
  // waiting, one tick is kept.
  int64_t due = (now - next_) / period_ + 1;
  next_ += due * period_;
  available_ = std::min(available_ + due, waiting_ + 1);
}

bool TickRule::tryTake() {
  if (available_ == 0) return false;
  --available_;
  --waiting_;
  return true;
}

void TickRule::leave() {
  --waiting_;
  available_ = std::min(available_, waiting_ + 1);
}

void TickRule::setPeriod(Clock::time_point now, Clock::duration period) {
  // Counted from the last tick, not from now, so repeated changes cannot keep postponing the next.
  const Clock::time_point last =
      period_ == Clock::duration::zero() ? std::max(next_, now) : next_ - period_;
  next_ = std::max(last + period, hold_);
  period_ = period;
}

void TickRule::holdUntil(Clock::time_point until) {
  if (until <= hold_) return;
  hold_ = until;
  next_ = std::max(next_, until);
  // Ticks already due would let waiters through during the hold.
  available_ = 0;
}

Ticker::Ticker(std::chrono::milliseconds period) : rule_(TickRule::Clock::now(), period) {}

bool Ticker::wait(const CancelToken& cancel) {
  std::unique_lock lock(mu_);
  // Ticks that fell due before this worker arrived are settled without it.
  rule_.advance(TickRule::Clock::now());
  rule_.join();
  for (;;) {
    // An available tick wins even over a stop or cancellation.
    if (rule_.tryTake()) return true;
    if (stopped_ || cancel.stop_requested()) {
      rule_.leave();
      return false;
    }
    // A changed count ends the sleep early, so nextDue() is read afresh.
    const uint64_t seen = changes_;
    cv_.wait_until(lock, cancel, rule_.nextDue(), [&] { return stopped_ || changes_ != seen; });
    rule_.advance(TickRule::Clock::now());
  }
}

void Ticker::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace norvu

namespace norvu {

void Ticker::setPeriod(TickRule::Clock::duration period) {
  {
    std::lock_guard lock(mu_);
    rule_.setPeriod(TickRule::Clock::now(), period);
    ++changes_;
  }
  cv_.notify_all();
}

void Ticker::holdUntil(TickRule::Clock::time_point until) {
  {
    std::lock_guard lock(mu_);
    rule_.holdUntil(until);
    ++changes_;
  }
  cv_.notify_all();
}

}  // namespace norvu
