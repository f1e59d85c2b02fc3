#include "job/throttle.h"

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
      {"one success is not a run", 50, {{0, 10, 429}, {20, 30, 200}}, 100ms},
      {"a run closes half the gap to just above the too-fast interval",
       50,
       {{0, 10, 429}, {20, 30, 200, -1, 2}},
       76250us},
      {"successes sent before the raise do not count",
       50,
       {{0, 10, 429}, {5, 30, 200, -1, 50}},
       100ms},
      {"a long run ends at the user's delay", 50, {{0, 10, 429}, {20, 30, 200, -1, 5000}}, 50ms},
      {"refusals in a row keep the earlier too-fast pace",
       0,
       {{0, 10, 429}, {20, 30, 429}, {40, 50, 429}, {60, 70, 200, -1, 2}},
       // 400 ms, still found too fast at no delay: the gap to 0 halves.
       200ms},
      {"near the too-fast interval it creeps",
       0,
       {{0, 10, 429}, {12, 14, 200}, {20, 30, 429}, {40, 50, 200, -1, 24}},
       // 200 ms, found too fast at 100: seven runs of two close in to within 1 ms of 105 ms, then
       // a run of ten takes 1 % off.
       104684us},
      {"a long creep takes ever larger steps",
       0,
       {{0, 10, 429}, {12, 14, 200}, {20, 30, 429}, {40, 50, 200, -1, 64}},
       // As above, then 2, 4, 8 and 16 %: a limit found too high is not kept for long.
       76111us},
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

}  // namespace
}  // namespace norvu
