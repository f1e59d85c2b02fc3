// Slowing down when the library says "too many" (auto_throttle). Without it a job sent faster than
// the library's rate limit loses a share of its barcodes to "too many requests" answers, and the
// user is left to guess a delay. With it, the job finds the rate the library accepts by itself:
// every lookup attempt, retries included, waits for the job's one pacing tick, and the tick's
// interval follows the library's answers.
//
// The rule (ThrottleRule, on explicit times so that it can be checked on a fake time line):
// - A 429 or 503 answer raises the interval: to its Retry-After when it carries one, otherwise to
//   double the interval, at least kFloor; never beyond kCap. No attempt starts before its
//   Retry-After has passed, and the barcode's own retry waits at least that long.
// - Requests sent before the latest raise were sent at the old pace: their "too many" answers do
//   not raise it again (ten workers would otherwise double it ten times for one excess). Refusals
//   in a row without a success between them still double it, but the pace last found too fast
//   stays the one before them: a library whose allowance for the moment is used up refuses any
//   pace, and taking each doubled pace for too fast kept jobs at a fraction of the limit.
// - A run of successes brings the interval down, never below the user's delay_ms: quickly (the gap
//   halves every kApproachRun successes) while it is well above the interval that was last found
//   too fast, then by a share every kCreepRun successes: 1 %, then twice as much each time up to
//   16 %. So the job spends its time just above the library's limit instead of swinging between
//   half of it and too much, yet a limit found too high (a burst at the start uses up the
//   library's allowance and makes every pace look too fast) is left behind within a minute.
//
// The job's event loop (lookup_loop.h) feeds the rule each finished attempt and paces by it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace norvu {

class ThrottleRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kFloor = std::chrono::milliseconds(100);
  static constexpr Clock::duration kCap = std::chrono::seconds(10);
  static constexpr int kApproachRun = 2;
  static constexpr int kCreepRun = 10;
  static constexpr int kCreepMaxPercent = 16;

  // `least` is the user's delay_ms: the interval starts there and never goes below it.
  explicit ThrottleRule(Clock::duration least) : least_(least), interval_(least) {}

  // The answer to a request sent at `sentAt` came at `now` with HTTP `status` (0: no answer) and
  // the wait its Retry-After asked for, if any.
  void answered(Clock::time_point sentAt, Clock::time_point now, long status,
                std::optional<Clock::duration> retryAfter);

  Clock::duration interval() const { return interval_; }
  // No attempt starts before this.
  Clock::time_point notBefore() const { return notBefore_; }

 private:
  void limited(Clock::time_point sentAt, Clock::time_point now,
               std::optional<Clock::duration> retryAfter);
  void succeeded(Clock::time_point sentAt);
  void stepDown();

  Clock::duration least_;
  Clock::duration interval_;
  Clock::duration tooFast_{0};  // the interval in force at the latest raise
  Clock::time_point notBefore_{};
  Clock::time_point raisedAt_{};
  int run_ = 0;           // successes since the latest step
  int creepPercent_ = 1;  // the next creeping step
  bool succeededSinceRaise_ = true;
};

// The answer statuses that ask the client to slow down.
bool asksToSlowDown(long status);

}  // namespace norvu
