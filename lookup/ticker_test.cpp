#include "lookup/ticker.h"

#include <chrono>

#include <gtest/gtest.h>

namespace norvu {
namespace {

using namespace std::chrono_literals;
using Clock = TickRule::Clock;

// The rule on a fake time line: t(n) is n milliseconds after the ticker's start, period 100 ms.
class TickRuleTest : public ::testing::Test {
 protected:
  Clock::time_point t(int ms) { return start_ + std::chrono::milliseconds(ms); }
  // A worker arrives at `ms`: it takes a tick at once if one is there.
  bool arrive(int ms) {
    rule_.advance(t(ms));
    rule_.join();
    return rule_.tryTake();
  }
  Clock::time_point start_ = Clock::now();
  TickRule rule_{start_, 100ms};
};

TEST_F(TickRuleTest, FirstTickFallsDueOnePeriodAfterStart) {
  EXPECT_FALSE(arrive(0));
  EXPECT_EQ(rule_.nextDue(), t(100));
  rule_.advance(t(99));
  EXPECT_FALSE(rule_.tryTake());
  rule_.advance(t(100));
  EXPECT_TRUE(rule_.tryTake());
}

TEST_F(TickRuleTest, IdleTicksAreHeldOneAtMostWithoutCatchUp) {
  // Nobody waited through five ticks while the loop looked every 50 ms: exactly one is held, the
  // next waiter waits for a new one.
  for (int ms = 50; ms < 550; ms += 50) rule_.advance(t(ms));
  EXPECT_TRUE(arrive(550));
  EXPECT_FALSE(arrive(560));
  EXPECT_EQ(rule_.nextDue(), t(600));
  rule_.advance(t(600));
  EXPECT_TRUE(rule_.tryTake());
}

TEST_F(TickRuleTest, EachTickReleasesExactlyOneWaiter) {
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(arrive(0));
  rule_.advance(t(100));
  EXPECT_TRUE(rule_.tryTake());
  EXPECT_FALSE(rule_.tryTake());
  rule_.advance(t(240));  // a late look, within the period: the tick at 200, no more
  EXPECT_TRUE(rule_.tryTake());
  EXPECT_FALSE(rule_.tryTake());
  EXPECT_EQ(rule_.nextDue(), t(300));
}

// Waiters that sat through a stall (a stopped process, a machine asleep): a wake-up only a little
// late counts every tick it passed, so a short period keeps its rate on a coarse timer; a longer
// one lets a single waiter go and starts the ticks again a period later, however many waited.
TEST(TickRuleStall, ResumesAtThePaceWithoutCatchUp) {
  struct Case {
    const char* what;
    int periodMs;
    int wakeMs;  // when the loop looks again, after the ticker's start
    int released;
    int nextDueMs;
  };
  const Case cases[] = {
      {"on time", 100, 100, 1, 200},
      {"late within the period", 100, 180, 1, 200},
      {"exactly one period late", 100, 200, 2, 300},
      {"a stall of a minute", 100, 60'000, 1, 60'100},
      {"short period, timer step late", 10, 26, 2, 30},
      {"short period, a stall", 10, 5'000, 1, 5'010},
      {"long period, late by less than it", 2'000, 3'900, 1, 4'000},
      {"long period, a stall", 2'000, 4'500, 1, 6'500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point start = Clock::now();
    TickRule rule(start, std::chrono::milliseconds(c.periodMs));
    for (int i = 0; i < 20; ++i) rule.join();
    rule.advance(start + std::chrono::milliseconds(c.wakeMs));
    int released = 0;
    while (rule.tryTake()) ++released;
    EXPECT_EQ(released, c.released);
    EXPECT_EQ(rule.nextDue(), start + std::chrono::milliseconds(c.nextDueMs));
  }
}

TEST_F(TickRuleTest, HeldTickIsTheOneTickOfAStall) {
  rule_.advance(t(120));  // one tick held, nobody waits
  for (int i = 0; i < 3; ++i) rule_.join();
  rule_.advance(t(30'000));
  EXPECT_TRUE(rule_.tryTake());
  EXPECT_FALSE(rule_.tryTake());
  EXPECT_EQ(rule_.nextDue(), t(30'100));
}

TEST_F(TickRuleTest, CancelledWaiterLeavesItsTickHeld) {
  EXPECT_FALSE(arrive(0));
  EXPECT_FALSE(arrive(0));
  rule_.advance(t(200));  // both waiters have a tick
  rule_.leave();
  rule_.leave();  // both gone: one tick stays held
  EXPECT_TRUE(arrive(210));
  EXPECT_FALSE(arrive(210));
}

// A period change counts from the last tick, never from the change: a shorter period must not
// let a burst through, a longer one must not make the next tick early.
TEST_F(TickRuleTest, PeriodChangeCountsFromTheLastTick) {
  EXPECT_FALSE(arrive(0));
  rule_.advance(t(100));
  EXPECT_TRUE(rule_.tryTake());
  rule_.setPeriod(t(150), 300ms);
  EXPECT_EQ(rule_.nextDue(), t(400));
  EXPECT_FALSE(arrive(399));
  rule_.setPeriod(t(399), 50ms);
  EXPECT_EQ(rule_.nextDue(), t(150));
  rule_.advance(t(399));  // five ticks overdue, one waiter: it goes, and no other with it
  EXPECT_TRUE(rule_.tryTake());
  EXPECT_FALSE(arrive(399));
  EXPECT_EQ(rule_.nextDue(), t(449));
}

TEST_F(TickRuleTest, ZeroPeriodLetsEveryWaiterGoUntilItChanges) {
  rule_.setPeriod(t(0), 0ms);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(arrive(10)) << i;
  rule_.setPeriod(t(20), 100ms);  // counted from the change
  EXPECT_FALSE(arrive(20));
  EXPECT_EQ(rule_.nextDue(), t(120));
}

// A hold ("retry after 1 s") drops the held tick and restarts the ticks at its end; a period
// change meanwhile cannot pull them before it.
TEST_F(TickRuleTest, HoldKeepsEveryTickBackUntilItEnds) {
  rule_.advance(t(250));  // one tick held
  rule_.holdUntil(t(1000));
  rule_.setPeriod(t(260), 10ms);
  EXPECT_FALSE(arrive(260));
  EXPECT_FALSE(arrive(999));
  rule_.advance(t(1000));
  EXPECT_TRUE(rule_.tryTake());
  EXPECT_FALSE(rule_.tryTake());
  rule_.holdUntil(t(500));  // an earlier end changes nothing
  EXPECT_EQ(rule_.nextDue(), t(1010));
}

}  // namespace
}  // namespace norvu
