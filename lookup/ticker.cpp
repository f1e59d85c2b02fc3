// The shared pacing tick source (see ticker.h for the rule).
#include "lookup/ticker.h"

#include <algorithm>

namespace norvu {

void TickRule::advance(Clock::time_point now) {
  if (now < next_) return;
  if (period_ == Clock::duration::zero()) {
    available_ = waiting_ + 1;
    return;
  }
  const Clock::duration late = now - next_;
  if (late > std::max(period_, kLateWake)) {
    // One tick in all: one held from before the stall is that tick, not one more.
    next_ = now + period_;
    available_ = std::min<int64_t>(std::max<int64_t>(available_, 1), waiting_ + 1);
    return;
  }
  int64_t due = late / period_ + 1;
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
  const Clock::time_point last =
      period_ == Clock::duration::zero() ? std::max(next_, now) : next_ - period_;
  next_ = std::max(last + period, hold_);
  period_ = period;
}

void TickRule::holdUntil(Clock::time_point until) {
  if (until <= hold_) return;
  hold_ = until;
  next_ = std::max(next_, until);
  available_ = 0;
}

}  // namespace norvu
