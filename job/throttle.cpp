// The auto_throttle rule and its clock-driven pacer (see throttle.h for the rule).
#include "job/throttle.h"

#include <algorithm>
#include <ctime>

#include "client/retry_after.h"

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

Throttle::Throttle(std::chrono::milliseconds delay, std::atomic<int64_t>& shownMs)
    : rule_(delay), ticker_(delay), shownMs_(shownMs) {
  shownMs_.store(delay.count());
}

std::optional<LookupPacer::Clock::time_point> Throttle::admit(const CancelToken& cancel) {
  if (!ticker_.wait(cancel)) return std::nullopt;
  return Clock::now();
}

std::chrono::milliseconds Throttle::answered(Clock::time_point startedAt, const AnswerHead& head) {
  std::optional<Clock::duration> retryAfter;
  if (asksToSlowDown(head.status)) {
    if (auto wait = retryAfterWait(head.retryAfter, std::time(nullptr))) retryAfter = *wait;
  }
  std::lock_guard lock(mu_);
  const Clock::duration interval = rule_.interval();
  const Clock::time_point notBefore = rule_.notBefore();
  rule_.answered(startedAt, Clock::now(), head.status, retryAfter);
  if (rule_.interval() != interval) {
    ticker_.setPeriod(rule_.interval());
    shownMs_.store(std::chrono::duration_cast<std::chrono::milliseconds>(rule_.interval()).count());
  }
  if (rule_.notBefore() != notBefore) ticker_.holdUntil(rule_.notBefore());
  return std::chrono::ceil<std::chrono::milliseconds>(retryAfter.value_or(Clock::duration::zero()));
}

}  // namespace norvu
