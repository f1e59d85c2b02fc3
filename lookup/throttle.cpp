// The auto_throttle rule (see throttle.h).
#include "lookup/throttle.h"

#include <algorithm>

namespace norvu {

bool asksToSlowDown(long status) { return status == 429 || status == 503; }

void ThrottleRule::answered(Clock::time_point sentAt, Clock::time_point now, long status,
                            std::optional<Clock::duration> retryAfter) {
  if (asksToSlowDown(status)) {
    limited(sentAt, now, retryAfter);
  } else if (status >= 200 && status < 300) {
    succeeded(sentAt);
  }
}

void ThrottleRule::limited(Clock::time_point sentAt, Clock::time_point now,
                           std::optional<Clock::duration> retryAfter) {
  const Clock::duration before = interval_;
  const Clock::duration cap = std::max(kCap, least_);
  if (retryAfter) {
    notBefore_ = std::max(notBefore_, now + *retryAfter);
    // Raising to what the library asked is the same whoever asks, so a late answer may do it.
    interval_ = std::max(interval_, std::min(*retryAfter, cap));
  }
  if (sentAt < raisedAt_) return;  // sent at the old pace: that excess is answered already
  // Refusals with no success between them say the library's allowance is used up for now, not
  // that each new pace is too fast: the estimate stays with the pace that last saw successes.
  if (succeededSinceRaise_) estimateAt(sentAt, now, before);
  succeededSinceRaise_ = false;
  if (!retryAfter) interval_ = std::min(std::max(2 * interval_, kFloor), cap);
  raisedAt_ = now;
  run_ = 0;
  creepPercent_ = 1;
  creepRuns_ = 0;
}

bool ThrottleRule::counted(Clock::time_point t) const {
  return t <= refusedAt_ && refusedSentAt_ - t < std::chrono::seconds(1);
}

void ThrottleRule::estimateAt(Clock::time_point sentAt, Clock::time_point now,
                              Clock::duration interval) {
  const auto known = acceptedAt_.begin() + std::min(accepted_, acceptedAt_.size());
  refusedSentAt_ = sentAt;
  refusedAt_ = now;
  refusedInterval_ = interval;
  acceptedBefore_ =
      std::count_if(acceptedAt_.begin(), known, [&](Clock::time_point t) { return counted(t); });
}

ThrottleRule::Clock::duration ThrottleRule::tooFast() const {
  if (acceptedBefore_ == 0) return refusedInterval_;
  const Clock::duration taken = Clock::duration(std::chrono::seconds(1)) / acceptedBefore_;
  return std::max(refusedInterval_, std::min(taken, std::max(2 * refusedInterval_, kFloor)));
}

void ThrottleRule::succeeded(Clock::time_point sentAt) {
  acceptedAt_[accepted_++ % acceptedAt_.size()] = sentAt;
  // An answer slower than the refusal's still tells what the library took in that second.
  if (counted(sentAt)) ++acceptedBefore_;
  if (sentAt < raisedAt_) return;
  succeededSinceRaise_ = true;
  if (interval_ <= least_) return;
  ++run_;
  stepDown();
}

void ThrottleRule::stepDown() {
  // Above the margin over what was found too fast the interval closes in quickly; there it holds,
  // then creeps.
  const Clock::duration tooFastNow = tooFast();
  const Clock::duration target = std::max(least_, tooFastNow + tooFastNow * kMarginPercent / 100);
  if (interval_ > target + std::chrono::milliseconds(1)) {
    interval_ -= (interval_ - target) / 2;
  } else {
    if (run_ < (creepRuns_ == 0 ? kHoldRun : kCreepRun)) return;
    ++creepRuns_;
    interval_ = std::max(least_, interval_ - interval_ * creepPercent_ / 100);
    creepPercent_ = std::min(2 * creepPercent_, kCreepMaxPercent);
  }
  run_ = 0;
}

}  // namespace norvu
