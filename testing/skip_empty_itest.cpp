// Black-box tests of range jobs that leave empty blocks (skip_empty_after, block_size): the real
// program against fake-central's companies catalogue, whose products sit at the start of the
// blocks companies use. What the program asked is read from the fake's log of lookups.
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int64_t kFirst = 690100000000;
constexpr int64_t kBodies = 10000;
constexpr int64_t kBlock = 1000;
constexpr int kMisses = 10;

struct Counters {
  bool running = true;
  int64_t total, done, hits, miss, invalid, errors, skipped, passed, blocksLeft;
  std::string message, raw;
};

class SkipEmptyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seed 3 puts products in three of the range's ten blocks and leaves the others empty.
    fake_ = Fake::start("fake-central", {"-catalogue", "companies", "-seed", "3"});
    ASSERT_TRUE(fake_ && fake_->ready());
    app_ = Program::start(dir_, {"-no-open", "-addr", "127.0.0.1:0"},
                          {{"HTTP_PROXY", fake_->url()},
                           {"http_proxy", fake_->url()},
                           {"NO_PROXY", ""},
                           {"no_proxy", ""},
                           {"NORVU_SDOGID", "u1"}});
    ASSERT_TRUE(app_ && app_->ready()) << (app_ ? app_->stderrText() : "");
  }

  HttpResponse start(const std::string& more, int concurrency = 20) {
    return Http::post(app_->hostPort(), "/api/start",
                      R"({"mode":"range","start_body":"690100000000","end_body":"690100009999",)"
                      R"("delay_ms":0,"concurrency":)" +
                          std::to_string(concurrency) + more + "}");
  }

  Counters stats() {
    Counters c;
    c.raw = Http::get(app_->hostPort(), "/api/stats").body;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(c.raw).get(doc)) return c;
    simdjson::dom::element st = doc["stats"];
    if (st["running"].get_bool().get(c.running)) c.running = true;
    c.total = num(st, "total");
    c.done = num(st, "done");
    c.hits = num(st, "hits");
    c.miss = num(st, "miss");
    c.invalid = num(st, "invalid");
    c.errors = num(st, "errors");
    c.skipped = num(st, "skipped");
    c.passed = num(st, "passed");
    c.blocksLeft = num(st, "blocks_left");
    c.message = str(st, "message");
    return c;
  }

  Counters runJob(const std::string& more, int concurrency) {
    const HttpResponse r = start(more, concurrency);
    EXPECT_EQ(r.status, 200) << r.body;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    Counters c = stats();
    while (c.running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c = stats();
    }
    EXPECT_FALSE(c.running) << "job did not end in time";
    return c;
  }

  // The fake's answers to the lookups since its last reset, by index in the range.
  std::map<int64_t, std::string> asked() {
    std::map<int64_t, std::string> out;
    simdjson::dom::parser parser;
    simdjson::dom::array arr;
    if (parser.parse(Http::get(fake_->hostPort(), "/log").body).get(arr)) return out;
    for (auto e : arr) {
      const int64_t index = std::stoll(str(e, "barcode").substr(0, 12)) - kFirst;
      EXPECT_EQ(out.count(index), 0u) << "asked twice: " << index;
      out[index] = str(e, "outcome");
    }
    return out;
  }

  TempDir dir_;
  std::unique_ptr<Fake> fake_;
  std::unique_ptr<Program> app_;
};

// Each block is asked from its start upward up to the answer that made N misses in a row, and not
// one body further, however many lookups are in flight; a block without such a run is asked whole.
// (How shuffled answers are read is the block rule's unit table's part.)
void expectBlocksLeftByTheRule(const std::map<int64_t, std::string>& answers) {
  for (int64_t block = 0; block < kBodies / kBlock; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    int64_t asked = 0;
    while (answers.count(block * kBlock + asked)) ++asked;
    int64_t run = 0, runEnd = -1;
    for (int64_t i = 0; i < asked && runEnd < 0; ++i) {
      run = answers.at(block * kBlock + i) == "miss" ? run + 1 : 0;
      if (run == kMisses) runEnd = i;
    }
    EXPECT_EQ(asked, runEnd < 0 ? kBlock : runEnd + 1);
  }
}

TEST_F(SkipEmptyTest, EmptyBlocksAreLeftAndALaterJobAsksExactlyWhatWasPassed) {
  Counters first = runJob(R"(,"skip_empty_after":10,"block_size":1000)", 1);
  EXPECT_EQ(first.message, "采集完成");
  EXPECT_EQ(first.total, kBodies);
  EXPECT_EQ(first.done, kBodies);
  EXPECT_EQ(first.done,
            first.skipped + first.hits + first.miss + first.invalid + first.errors + first.passed);
  EXPECT_GT(first.hits, 100);
  EXPECT_GT(first.blocksLeft, 5);
  EXPECT_GT(first.passed, kBodies / 2);
  EXPECT_THAT(first.raw, HasSubstr(R"("skip_empty_after":10,"block_size":1000})"));

  const std::map<int64_t, std::string> answers = asked();
  EXPECT_EQ(static_cast<int64_t>(answers.size()), kBodies - first.passed);
  expectBlocksLeftByTheRule(answers);

  const auto logged = logMessages(dir_.read("norvu-collector.log"));
  EXPECT_THAT(logged,
              Contains(HasSubstr("，跳过空号段(连续 10 个未命中后跳过本段剩余号码，号段大小 "
                                 "1000)，输出 ")));
  EXPECT_THAT(logged,
              Contains(HasSubstr("，提前离开号段 " + std::to_string(first.blocksLeft) +
                                 " 个，跳过空段 " + std::to_string(first.passed) + "，用时 ")));

  // Passed bodies are not remembered: the same range without the option asks exactly them.
  ASSERT_EQ(Http::post(fake_->hostPort(), "/reset", "").status, 200);
  Counters second = runJob("", 20);
  EXPECT_EQ(second.passed, 0);
  EXPECT_EQ(second.skipped, kBodies - first.passed);
  EXPECT_EQ(second.hits + second.miss, first.passed);
  const std::map<int64_t, std::string> rest = asked();
  EXPECT_EQ(static_cast<int64_t>(rest.size()), first.passed);
  for (const auto& [index, outcome] : rest) EXPECT_EQ(answers.count(index), 0u) << index;
}

// Twenty lookups in flight ask no more than one at a time would: a free slot that would ask past
// what the answers so far leave undecided takes another block, or waits for an answer.
TEST_F(SkipEmptyTest, LookupsInFlightAskNoBodyPastTheRunThatEndsABlock) {
  Counters c = runJob(R"(,"skip_empty_after":10,"block_size":1000)", 20);
  EXPECT_EQ(c.message, "采集完成");
  EXPECT_EQ(c.done, kBodies);
  EXPECT_EQ(c.done, c.skipped + c.hits + c.miss + c.invalid + c.errors + c.passed);
  const std::map<int64_t, std::string> answers = asked();
  EXPECT_EQ(static_cast<int64_t>(answers.size()), kBodies - c.passed);
  expectBlocksLeftByTheRule(answers);
}

// Out-of-range values are refused with a message that names the allowed ones; a wrong JSON type
// is a format error; a list job ignores both members.
TEST_F(SkipEmptyTest, SettingsAreCheckedInRangeModeOnly) {
  const std::string skipText = "跳过空号段的连续未命中数必须是 0(不跳过)或 10 到 10000 之间的整数";
  const std::string blockText = "号段大小必须是 100、1000、10000 或 100000 之一";
  struct Case {
    const char* more;
    std::string error;
  } cases[] = {
      {R"(,"skip_empty_after":9)", skipText},
      {R"(,"skip_empty_after":10001)", skipText},
      {R"(,"skip_empty_after":-1)", skipText},
      {R"(,"skip_empty_after":50,"block_size":500)", blockText},
      {R"(,"block_size":0)", blockText},
      {R"(,"skip_empty_after":"50")", "请求格式错误"},
      {R"(,"block_size":1e3)", "请求格式错误"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = start(c.more, 1);
    EXPECT_EQ(r.status, 400) << c.more;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    ASSERT_FALSE(parser.parse(r.body).get(doc)) << r.body;
    EXPECT_EQ(str(doc, "error"), c.error) << c.more;
  }
  const HttpResponse list =
      Http::post(app_->hostPort(), "/api/start",
                 R"({"mode":"list","list":"6901028941068","skip_empty_after":5,"block_size":7})");
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_THAT(stats().raw, HasSubstr(R"("skip_empty_after":0,"block_size":0})"));
}

}  // namespace
}  // namespace norvu::itest
