// Black-box: a job through the pauses a week on an office PC brings. The program itself stopped
// (a laptop asleep, SIGSTOP here) must go on at its pace when it wakes, not send every waiting
// lookup at once; the library gone for a minute (its process killed, then started again on the
// same port) must hold the job, not turn the rest of its list into errors.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

using Clock = std::chrono::steady_clock;

std::string rangeJob(int64_t first, int64_t count, const std::string& more) {
  char buf[160];
  std::snprintf(buf, sizeof buf, R"({"mode":"range","start_body":"%012lld","end_body":"%012lld",)",
                static_cast<long long>(first), static_cast<long long>(first + count - 1));
  return buf + more + "}";
}

struct Stats {
  bool running = false;
  int64_t total = 0, done = 0, hits = 0, miss = 0, invalid = 0, errors = 0, skipped = 0;
  int64_t outage = -1;  // outage_s; -1 for null
  std::string message;
};

class Pause : public ::testing::Test {
 protected:
  void startFake(std::vector<std::string> args) {
    fake_ = Fake::start("fake-central", args);
    ASSERT_TRUE(fake_ && fake_->ready()) << (fake_ ? fake_->process().stderrText() : "");
  }

  void startJob(const std::string& proxy, const std::string& body) {
    app_ = Program::start(dir_, {"-no-open", "-addr", "127.0.0.1:0"},
                          {{"HTTP_PROXY", proxy}, {"http_proxy", proxy}, {"NORVU_SDOGID", "u1"}});
    ASSERT_TRUE(app_ && app_->ready()) << (app_ ? app_->stderrText() : "");
    HttpResponse r = Http::post(app_->hostPort(), "/api/start", body);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  Stats stats() {
    Stats out;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(Http::get(app_->hostPort(), "/api/stats").body).get(doc)) return out;
    simdjson::dom::element st = doc["stats"];
    if (st["running"].get_bool().get(out.running)) return out;
    out.total = num(st, "total");
    out.done = num(st, "done");
    out.hits = num(st, "hits");
    out.miss = num(st, "miss");
    out.invalid = num(st, "invalid");
    out.errors = num(st, "errors");
    out.skipped = num(st, "skipped");
    out.outage = num(st, "outage_s");
    out.message = str(st, "message");
    return out;
  }

  // Polls the stats until `cond` holds; the last stats read.
  template <class Cond>
  Stats waitFor(Cond cond, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      Stats s = stats();
      if (cond(s) || Clock::now() > deadline) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The arrival times of the lookups the fake has seen, in milliseconds since it started.
  std::vector<int64_t> arrivals() {
    simdjson::dom::parser parser;
    simdjson::dom::array arr;
    std::vector<int64_t> out;
    if (parser.parse(Http::get(fake_->hostPort(), "/log").body).get(arr)) return out;
    for (auto e : arr) out.push_back(num(e, "ms"));
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  std::unique_ptr<Fake> fake_;
  std::unique_ptr<Program> app_;
};

// Twenty slots waiting for a 100 ms pace through a stop of three seconds: after it, one lookup
// goes, then one per period, as before it (the stop's length changes nothing once it passes the
// period: the rule drops every tick it missed).
TEST_F(Pause, ProgramStoppedAndContinuedKeepsItsPace) {
  startFake({"-hit-rate", "1"});
  startJob(fake_->url(), rangeJob(690500000000, 1000, R"("concurrency":20,"delay_ms":100)"));
  const Stats before = waitFor([](const Stats& s) { return s.done >= 10; }, 20s);
  ASSERT_GE(before.done, 10);
  app_->process().kill(SIGSTOP);
  std::this_thread::sleep_for(3s);
  app_->process().kill(SIGCONT);
  std::this_thread::sleep_for(2s);
  const std::vector<int64_t> at = arrivals();

  // The stop is the longest gap between two lookups; look at the first second after it.
  ASSERT_GE(at.size(), 12u);
  size_t woke = 1;
  for (size_t i = 1; i < at.size(); ++i)
    if (at[i] - at[i - 1] > at[woke] - at[woke - 1]) woke = i;
  ASSERT_GE(at[woke] - at[woke - 1], 2500) << "no stop seen in the lookups";
  int inFirstHalfSecond = 0, inFirstSecond = 0;
  for (size_t i = woke; i < at.size(); ++i) {
    inFirstHalfSecond += at[i] - at[woke] < 500;
    inFirstSecond += at[i] - at[woke] < 1000;
  }
  EXPECT_LE(inFirstHalfSecond, 6);  // at 100 ms: the first lookup and four or five more
  EXPECT_LE(inFirstSecond, 11);
  EXPECT_GE(inFirstSecond, 5) << "the pace did not come back";
  ASSERT_GT(at.size(), woke + 1);
  EXPECT_GE(at[woke + 1] - at[woke], 80) << "two lookups at the wake-up";
}

// A 20-slot job through a 60-second outage: the job holds within seconds, says so in /api/stats
// and the log, loses at most the lookups that were in flight, and after the library is back
// answers every other barcode and ends 采集完成.
TEST_F(Pause, LibraryGoneForAMinuteHoldsTheJobAndLosesNothing) {
  startFake({"-hit-rate", "0.6", "-latency-ms", "100"});
  const std::string hostPort = fake_->hostPort();
  constexpr int64_t kCount = 2000;
  startJob(fake_->url(), rangeJob(690510000000, kCount, R"("concurrency":20,"delay_ms":0)"));
  ASSERT_GE(waitFor([](const Stats& s) { return s.done >= 100; }, 30s).done, 100);

  fake_.reset();  // killed: connections to its port are refused
  const auto gone = Clock::now();
  const Stats held = waitFor([](const Stats& s) { return s.outage >= 0; }, 10s);
  EXPECT_GE(held.outage, 0) << "the job did not hold";
  EXPECT_TRUE(held.running);
  EXPECT_LT(Clock::now() - gone, 5s);
  std::this_thread::sleep_for(gone + 60s - Clock::now());
  const Stats during = stats();
  EXPECT_TRUE(during.running);
  EXPECT_GE(during.outage, 50);
  EXPECT_LE(during.errors, 20);

  startFake({"-addr", hostPort, "-hit-rate", "0.6"});
  const Stats end = waitFor([](const Stats& s) { return !s.running; }, 120s);
  EXPECT_FALSE(end.running);
  EXPECT_EQ(end.message, "采集完成");
  EXPECT_EQ(end.outage, -1);
  EXPECT_EQ(end.done, kCount);
  EXPECT_EQ(end.skipped, 0);
  EXPECT_LE(end.errors, 20);
  EXPECT_EQ(end.hits + end.miss + end.invalid + end.errors, kCount);
  std::printf("errors through a 60 s outage: %lld of %lld\n", static_cast<long long>(end.errors),
              static_cast<long long>(kCount));

  const std::string log = readFile(dir_.file("norvu-collector.log"));
  EXPECT_NE(log.find("中心库连接中断,暂停取新条码,等待恢复"), std::string::npos) << log;
  EXPECT_NE(log.find("中心库已恢复,继续采集"), std::string::npos) << log;
}

}  // namespace
}  // namespace norvu::itest
