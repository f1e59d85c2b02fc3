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
//   in a row without a success between them still double it, but teach nothing about the pace: a
//   library whose allowance for the moment is used up refuses any pace.
// - A refusal that follows successes tells the pace that is too fast: the slower of the interval
//   in force and one second over the successes whose requests went out in the second before the
//   refused one (those answered after it too). The interval alone misleads: a library that
//   counts its allowance per second takes it at any pace, the start's burst at no delay included,
//   and then refuses, so a pace far faster than its limit looked only a little too fast and the
//   job swung between bursts and doubled intervals at two thirds of the limit. What the library
//   took says where its limit lies. The count never makes that pace slower than the doubled
//   interval: a second in which the job itself asked for little says little about the library.
// - Each success then closes half the gap to kMarginPercent above that pace, never going below
//   the user's delay_ms. There the interval holds for kHoldRun successes, then creeps down by 1 %,
//   2 %, then kCreepMaxPercent every kCreepRun successes until a refusal tells the limit again
//   (or delay_ms is reached). A pace below what the library took is expected to be refused, and
//   each such probe costs a refusal and a doubling; probing once in a hundred-odd successes keeps
//   that to a few per cent of the rate, yet a library whose limit was raised is followed, and a
//   long run of successes still ends at delay_ms.
//
// The job's event loop (lookup_loop.h) feeds the rule each finished attempt and paces by it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace norvu {

class ThrottleRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kFloor = std::chrono::milliseconds(100);
  static constexpr Clock::duration kCap = std::chrono::seconds(10);
  static constexpr int kMarginPercent = 5;
  static constexpr int kHoldRun = 100;
  static constexpr int kCreepRun = 10;
  static constexpr int kCreepMaxPercent = 4;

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
  // Whether a success sent at `t` tells what the library took around the latest refusal.
  bool counted(Clock::time_point t) const;
  void estimateAt(Clock::time_point sentAt, Clock::time_point now, Clock::duration interval);
  Clock::duration tooFast() const;

  Clock::duration least_;
  Clock::duration interval_;
  // The latest refusal that followed successes: when it was sent and answered, the interval in
  // force, and the successes sent in the second before it (or after it, before its answer).
  Clock::time_point refusedSentAt_{};
  Clock::time_point refusedAt_{};
  Clock::duration refusedInterval_{0};
  int64_t acceptedBefore_ = 0;
  Clock::time_point notBefore_{};
  Clock::time_point raisedAt_{};
  int run_ = 0;           // successes since the latest step
  int creepPercent_ = 1;  // the next creeping step
  int creepRuns_ = 0;     // creeping steps since the latest raise
  // When the latest successes were sent: enough for a library that takes up to this many a
  // second; a faster one is found by the creep.
  std::array<Clock::time_point, 1024> acceptedAt_{};
  size_t accepted_ = 0;  // successes recorded, of which the latest acceptedAt_.size() are kept
  bool succeededSinceRaise_ = true;
};

// The answer statuses that ask the client to slow down.
bool asksToSlowDown(long status);

}  // namespace norvu
