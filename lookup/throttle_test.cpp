#include "lookup/throttle.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvu {
namespace {

using namespace std::chrono_literals;
using Clock = ThrottleRule::Clock;

Clock::time_point t(int64_t ms) { return Clock::time_point{} + 1h + std::chrono::milliseconds(ms); }

// One answer, or `times` alike, each `every` ms after the one before: the request went out at
// `sent`, its answer came at `at`.
struct Answer {
  int64_t sent, at;
  long status;
  int64_t retryAfterMs = -1;  // none
  int times = 1;
  int64_t every = 0;
};

TEST(ThrottleRule, FollowsTheAnswers) {
  struct Case {
    const char* name;
    int64_t leastMs;
    std::vector<Answer> answers;
    std::chrono::microseconds interval;
    int64_t notBeforeMs = -1;  // none
  };
  const Case cases[] = {
      {"429 from no delay goes to the floor", 0, {{0, 10, 429}}, 100ms},
      {"503 doubles like 429", 0, {{0, 10, 429}, {20, 30, 503}}, 200ms},
      {"answers sent at the old pace raise it once",
       0,
       {{0, 10, 429}, {5, 12, 429}, {0, 15, 503}},
       100ms},
      {"the user's delay doubles", 300, {{0, 10, 429}}, 600ms},
      {"doubling stops at the cap", 0, {{0, 10, 429}, {20, 30, 429, -1, 9, 20}}, 10s},
      {"a delay beyond the cap stays", 15000, {{0, 10, 429}}, 15s},
      {"Retry-After raises to it and holds", 0, {{0, 10, 429, 2000}}, 2s, 2010},
      {"Retry-After of a late answer still holds", 0, {{0, 10, 429}, {5, 20, 429, 1000}}, 1s, 1020},
      {"a short Retry-After keeps a longer interval", 500, {{0, 10, 429, 100}}, 500ms, 110},
      {"Retry-After beyond the cap holds in full", 0, {{0, 10, 503, 60000}}, 10s, 60010},
      {"other answers change nothing", 40, {{0, 10, 500}, {0, 10, 404}, {0, 10, 0}}, 40ms},
      {"each success closes half the gap to just above the too-fast interval",
       50,
       {{0, 10, 429}, {20, 30, 200, -1, 2}},
       // 100 ms, found too fast at 50: 76.25, then 64.375 on the way to 52.5.
       64375us},
      {"successes sent before the raise do not count",
       50,
       {{0, 10, 429}, {5, 30, 200, -1, 50}},
       100ms},
      {"a long run ends at the user's delay", 50, {{0, 10, 429}, {20, 30, 200, -1, 5000}}, 50ms},
      {"refusals in a row keep the earlier too-fast pace",
       0,
       {{0, 10, 429}, {20, 30, 429}, {40, 50, 429}, {60, 70, 200, -1, 2}},
       // 400 ms, still found too fast at no delay: the gap to 0 halves twice.
       100ms},
      // Twenty successes in the second before a refusal at no delay: 50 ms is too fast, not 0.
      // From 100 ms six successes close in to within 1 ms of 52.5 ms.
      {"the pace the library took in the second before a refusal is too fast",
       0,
       {{0, 10, 200, -1, 20, 50}, {999, 1009, 429}, {1010, 1020, 200, -1, 6, 10}},
       53242us},
      {"successes answered after the refusal still count",
       0,
       {{0, 5, 429}, {0, 8, 200, -1, 20}, {20, 30, 200, -1, 6, 10}},
       53242us},
      {"just above it the interval holds for a while",
       0,
       {{0, 10, 200, -1, 20, 50}, {999, 1009, 429}, {1010, 1020, 200, -1, 105, 10}},
       53242us},
      {"then it creeps by 1, 2, then 4 % a step",
       0,
       {{0, 10, 200, -1, 20, 50}, {999, 1009, 429}, {1010, 1020, 200, -1, 136, 10}},
       47605us},
      // One success at 20 ms, refused at 40: taken at its word the library would take one a
      // second. After a Retry-After of 2 s the gap closes towards 105 ms (twice the 50 ms in
      // force), not towards 1050.
      {"a second in which the job asked little makes the estimate at most the doubled pace",
       0,
       {{0, 10, 429}, {20, 30, 200}, {40, 50, 429, 2000}, {2100, 2110, 200}},
       1052500us},
  };
  for (const Case& c : cases) {
    ThrottleRule rule{std::chrono::milliseconds(c.leastMs)};
    for (const Answer& a : c.answers) {
      std::optional<Clock::duration> retryAfter;
      if (a.retryAfterMs >= 0) retryAfter = std::chrono::milliseconds(a.retryAfterMs);
      for (int i = 0; i < a.times; ++i) {
        const int64_t later = a.every * i;
        rule.answered(t(a.sent + later), t(a.at + later), a.status, retryAfter);
      }
    }
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(rule.interval()), c.interval)
        << c.name;
    if (c.notBeforeMs >= 0) {
      EXPECT_EQ(rule.notBefore(), t(c.notBeforeMs)) << c.name;
    }
  }
}

// A library that takes `limit` requests in each whole second since it started (refusals count
// too), and a job that sends one request a tick as the rule paces it, each answered 1 ms later:
// the job's event loop in miniature. At no delay the start is a burst of one request a millisecond.
struct FixedWindowRun {
  int64_t accepted = 0, refused = 0;  // in the last `tail` of the run
  Clock::duration interval{};         // the median of the intervals the requests of the tail saw
};

FixedWindowRun runAgainstFixedWindow(int limit, std::chrono::milliseconds least,
                                     std::optional<Clock::duration> retryAfter,
                                     std::chrono::seconds length, std::chrono::seconds tail) {
  const Clock::time_point libraryStart = t(-300);  // the library's seconds are not the job's
  ThrottleRule rule{least};
  FixedWindowRun run;
  int64_t window = -1, taken = 0;
  std::vector<Clock::duration> intervals;
  for (Clock::time_point sent = t(0); sent < t(0) + length;) {
    const int64_t second = (sent - libraryStart) / std::chrono::seconds(1);
    if (second != window) window = second, taken = 0;
    const bool ok = ++taken <= limit;
    const Clock::time_point now = sent + 1ms;
    rule.answered(sent, now, ok ? 200 : 429, ok ? std::nullopt : retryAfter);
    if (sent >= t(0) + length - tail) {
      ++(ok ? run.accepted : run.refused);
      intervals.push_back(rule.interval());
    }
    sent = std::max({sent + rule.interval(), now, rule.notBefore()});
  }
  std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
  run.interval = intervals[intervals.size() / 2];
  return run;
}

// Against a library that counts whole seconds, the job ends up running just above the library's
// pace and gets nearly all it allows, however fast its start, rather than swinging between bursts
// the library refuses and doubled intervals (which ran at 48 ms against 20 a second, and got 83 %).
TEST(ThrottleRule, SettlesJustAboveAFixedWindowLimit) {
  struct Case {
    int limit;
    int64_t retryAfterMs = -1;  // none
    int minPercent = 90;        // of what the library allows, in the last 30 s
  };
  // A library that asks for a second's wait costs that second at each refusal.
  const Case cases[] = {{5}, {20}, {5, 1000, 85}, {20, 1000, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/s, Retry-After " + std::to_string(c.retryAfterMs));
    std::optional<Clock::duration> retryAfter;
    if (c.retryAfterMs >= 0) retryAfter = std::chrono::milliseconds(c.retryAfterMs);
    const FixedWindowRun run = runAgainstFixedWindow(c.limit, 0ms, retryAfter, 90s, 30s);
    const Clock::duration pace = Clock::duration(1s) / c.limit;
    EXPECT_GE(run.interval, pace) << "ran at a pace the library refuses";
    EXPECT_LE(run.interval, pace * 11 / 10);
    EXPECT_GE(run.accepted * 100, c.minPercent * c.limit * 30) << run.accepted << " accepted";
    EXPECT_LE(run.refused * 100, run.accepted) << "one refusal in a hundred requests at most";
  }
}

}  // namespace
}  // namespace norvu
