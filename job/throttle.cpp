// The auto_throttle rule (see throttle.h).
#include "job/throttle.h"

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
  if (succeededSinceRaise_) tooFast_ = before;
  succeededSinceRaise_ = false;
  if (!retryAfter) interval_ = std::min(std::max(2 * interval_, kFloor), cap);
  raisedAt_ = now;
  run_ = 0;
  creepPercent_ = 1;
}

void ThrottleRule::succeeded(Clock::time_point sentAt) {
  if (sentAt < raisedAt_) return;
  succeededSinceRaise_ = true;
  if (interval_ <= least_) return;
  ++run_;
  stepDown();
}

void ThrottleRule::stepDown() {
  // Just above what was found too fast, the interval creeps; above that it closes in quickly.
  const Clock::duration target = std::max(least_, tooFast_ + tooFast_ / 20);
  if (interval_ > target + std::chrono::milliseconds(1)) {
    if (run_ < kApproachRun) return;
    interval_ -= (interval_ - target) / 2;
  } else {
    if (run_ < kCreepRun) return;
    interval_ = std::max(least_, interval_ - interval_ * creepPercent_ / 100);
    creepPercent_ = std::min(2 * creepPercent_, kCreepMaxPercent);
  }
  run_ = 0;
}

}  // namespace norvu
