#include "lookup/outage.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace norvu {
namespace {

using namespace std::chrono_literals;
using Clock = OutageRule::Clock;

TEST(OutageRuleTest, OnlyTheLibrarysOwnFailuresMayHold) {
  for (FailureKind k : {FailureKind::NoConnection, FailureKind::Proxy, FailureKind::ServerError})
    EXPECT_EQ(reachOf(k), Reach::Failing) << failureKindKey(k);
  // A refusal, another status or an unreadable body is still an answer from the library.
  for (FailureKind k : {FailureKind::None, FailureKind::RateLimited, FailureKind::HttpStatus,
                        FailureKind::Unparseable})
    EXPECT_EQ(reachOf(k), Reach::Answered) << failureKindKey(k);
  EXPECT_EQ(reachOf(FailureKind::Other), Reach::Unknown);
}

// Attempts ending on a fake time line (ms after the job's start; a counted failure or an answer),
// then a look at `checkMs`: whether the hold begins (once: a later look begins no second one).
TEST(OutageRuleTest, HoldsOnlyAfterFailuresInARowAndAQuietSpell) {
  struct Ended {
    int ms;
    bool answer;
  };
  struct Case {
    const char* what;
    std::vector<Ended> attempts;
    int checkMs;
    bool holds;
  };
  const Case cases[] = {
      {"slots refused at once, looked at after the quiet",
       {{10, 0}, {10, 0}, {10, 0}},
       2'000,
       true},
      {"the same, looked at too soon", {{10, 0}, {10, 0}, {10, 0}}, 1'990, false},
      {"started into an outage", {{1'500, 0}, {1'600, 0}, {1'700, 0}}, 2'000, true},
      {"two failures are a blip", {{10, 0}, {10, 0}}, 60'000, false},
      {"an answer between them", {{10, 0}, {20, 0}, {30, 1}, {40, 0}, {50, 0}}, 60'000, false},
      {"an answer after them", {{10, 0}, {20, 0}, {30, 0}, {1'500, 1}}, 3'000, false},
      {"failures again after the answer",
       {{10, 0}, {20, 1}, {30, 0}, {40, 0}, {50, 0}},
       2'030,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point start = Clock::now();
    OutageRule rule(start);
    for (const Ended& e : c.attempts) {
      if (e.answer) {
        rule.answered(start + std::chrono::milliseconds(e.ms));
      } else {
        rule.failed();
      }
    }
    EXPECT_EQ(rule.check(start + std::chrono::milliseconds(c.checkMs)), c.holds);
    EXPECT_EQ(rule.holding(), c.holds);
    if (c.holds) {
      EXPECT_FALSE(rule.check(start + std::chrono::milliseconds(c.checkMs) + 1s));
    }
  }
}

// One probe at a time: 5 s after the hold began, then 10, 20, 40 and 60 s after each failed one,
// never longer; the first answer ends the hold, and a new hold starts the waits afresh.
TEST(OutageRuleTest, ProbesBackOffToAMinuteAndAnAnswerEndsTheHold) {
  const Clock::time_point start = Clock::now();
  OutageRule rule(start);
  for (int i = 0; i < 3; ++i) rule.failed();
  Clock::time_point now = start + 2s;
  ASSERT_TRUE(rule.check(now));
  std::vector<int64_t> waits;
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(rule.probeDue(rule.nextProbe() - 1ms));
    waits.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(rule.nextProbe() - now).count());
    now = rule.nextProbe();
    ASSERT_TRUE(rule.probeDue(now));
    rule.probeStarted();
    EXPECT_FALSE(rule.probeDue(now + 1h));  // one out at a time
    now += 300ms;
    rule.failed();
    rule.probeFailed(now);
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{5, 10, 20, 40, 60, 60, 60}));

  rule.answered(now + 1s);
  EXPECT_FALSE(rule.holding());
  EXPECT_FALSE(rule.probeDue(now + 1h));
  for (int i = 0; i < 3; ++i) rule.failed();
  ASSERT_TRUE(rule.check(now + 3s));
  EXPECT_EQ(rule.nextProbe(), now + 8s);
}

}  // namespace
}  // namespace norvu
