// Black-box tests of the collection engine: job start, the run with its workers, pacing, stop,
// and the history that carries answered barcodes across jobs and restarts. The program reaches
// the fake central library through HTTP_PROXY while its lookup host stays the built-in one.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "records/product.h"
#include "testing/harness.h"

namespace norvu::itest {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = NORVU_LOOKUP_HOST;
constexpr const char* kLookupPath = "/nvGoodsService/nvMessage.asmx/GetGoodsinfo";

// ---- reading the replies -----------------------------------------------------------------------

Product productOf(simdjson::dom::element e) {
  Product p;
  for (int i = 0; i < kProductFieldCount; ++i) productField(p, i) = str(e, kProductFields[i].key);
  return p;
}

// The `stats` members these tests read, held in the test's own record rather than the program's,
// so that a black-box test sees only the reply's text.
struct StatsView {
  bool Running = false;
  int64_t Total = 0, Done = 0, Hits = 0, Miss = 0, Invalid = 0, Errors = 0, Skipped = 0;
  std::string Current, OutFile, StartedAt, Message;
  int32_t HistoryCount = 0;
  bool Holding = false;  // outage_s is not null: the job waits for a library that stopped answering
};

struct StatsReply {
  StatsView s;
  std::vector<Product> recent;
  std::map<std::string, int64_t> failures;  // the job's failures by kind
  std::vector<std::string> recentFailures;  // beside `recent`
};

StatsReply parseStats(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  StatsReply out;
  if (parser.parse(body).get(doc)) {
    ADD_FAILURE() << "stats reply is not JSON: " << body;
    return out;
  }
  simdjson::dom::element st = doc["stats"];
  bool running = false;
  if (st["running"].get_bool().get(running)) ADD_FAILURE() << "no running member: " << body;
  out.s.Running = running;
  out.s.Total = num(st, "total");
  out.s.Done = num(st, "done");
  out.s.Hits = num(st, "hits");
  out.s.Miss = num(st, "miss");
  out.s.Invalid = num(st, "invalid");
  out.s.Errors = num(st, "errors");
  out.s.Skipped = num(st, "skipped");
  out.s.Current = str(st, "current");
  out.s.OutFile = str(st, "out_file");
  out.s.StartedAt = str(st, "started_at");
  out.s.Message = str(st, "message");
  out.s.HistoryCount = static_cast<int32_t>(num(st, "history_count"));
  out.s.Holding = !st["outage_s"].is_null();
  simdjson::dom::array recent;
  if (!doc["recent"].get_array().get(recent)) {
    for (auto e : recent) out.recent.push_back(productOf(e));
  }
  simdjson::dom::object failures;
  if (!doc["failures"].get_object().get(failures)) {
    for (auto [key, value] : failures) out.failures[std::string(key)] = value.get_int64().value();
  }
  simdjson::dom::array kinds;
  if (!doc["recent_failures"].get_array().get(kinds)) {
    for (auto e : kinds) out.recentFailures.emplace_back(e.get_string().value());
  }
  return out;
}

// The `error` (or `ok`) member of a JSON reply.
std::string replyText(const HttpResponse& r, const char* key) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(r.body).get(doc)) return "<not json: " + r.body + ">";
  return str(doc, key);
}

std::vector<Product> productsFile(const std::string& path) {
  std::vector<Product> out;
  simdjson::dom::parser parser;
  for (const std::string& line : splitLines(readFile(path))) {
    if (line.empty()) continue;
    simdjson::dom::element e;
    if (parser.parse(line).get(e)) {
      ADD_FAILURE() << "torn line in products file: " << line;
      continue;
    }
    out.push_back(productOf(e));
  }
  return out;
}

std::multiset<std::string> barcodesOf(const std::vector<Product>& products) {
  std::multiset<std::string> out;
  for (const auto& p : products) out.insert(p.Barcode);
  return out;
}

std::multiset<std::string> linesOf(const std::string& text) {
  std::multiset<std::string> out;
  for (const std::string& line : splitLines(text))
    if (!line.empty()) out.insert(line);
  return out;
}

// 2025-01-31T14:05:09+08:00 or 2025-01-31T14:05:09Z
bool looksRFC3339(const std::string& t) {
  return (t.size() == 20 && t.back() == 'Z') || (t.size() == 25 && (t[19] == '+' || t[19] == '-'));
}

struct LogEntry {
  std::string barcode;
  int64_t ms;
};

// ---- the fixture -------------------------------------------------------------------------------

class EngineTest : public ::testing::Test {
 protected:
  // The fake central library; `script` lines are "barcode<TAB>kind".
  void startFake(std::vector<std::string> args = {}, const std::string& script = "") {
    if (!script.empty()) {
      scriptDir_.write("script.tsv", script);
      args.push_back("-script");
      args.push_back(scriptDir_.file("script.tsv"));
    }
    fake_ = Fake::start("fake-central", args);
    ASSERT_TRUE(fake_ && fake_->ready()) << (fake_ ? fake_->process().stderrText() : "");
  }

  // The program in dir_, reaching the fake through the proxy variable.
  void startApp(bool withAccount = true) {
    app_.reset();
    EnvChanges env{{"HTTP_PROXY", fake_->url()},
                   {"http_proxy", fake_->url()},
                   {"NO_PROXY", ""},
                   {"no_proxy", ""}};
    if (withAccount) env["NORVU_SDOGID"] = "u1";
    app_ = Program::start(dir_, {"-no-open", "-addr", "127.0.0.1:0"}, env);
    ASSERT_TRUE(app_ && app_->ready()) << (app_ ? app_->stderrText() : "");
  }

  HttpResponse start(const std::string& body) {
    return Http::post(app_->hostPort(), "/api/start", body);
  }

  void startOK(const std::string& body) {
    HttpResponse r = start(body);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(replyText(r, "ok"), "started");
  }

  StatsReply stats() { return parseStats(Http::get(app_->hostPort(), "/api/stats").body); }

  StatsReply waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      StatsReply s = stats();
      if (!s.s.Running || Clock::now() > deadline) {
        EXPECT_FALSE(s.s.Running) << "job did not end in time";
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }

  void stop() { ASSERT_EQ(Http::post(app_->hostPort(), "/api/stop", "").status, 200); }

  int64_t fakeStat(const char* key) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    std::string body = Http::get(fake_->hostPort(), "/stats").body;
    if (parser.parse(body).get(doc)) return -1;
    return num(doc, key);
  }

  std::vector<LogEntry> fakeLog() {
    simdjson::dom::parser parser;
    simdjson::dom::array arr;
    std::vector<LogEntry> out;
    if (parser.parse(Http::get(fake_->hostPort(), "/log").body).get(arr)) return out;
    for (auto e : arr) out.push_back({str(e, "barcode"), num(e, "ms")});
    return out;
  }

  std::multiset<std::string> fakeAsked() {
    std::multiset<std::string> out;
    for (const auto& e : fakeLog()) out.insert(e.barcode);
    return out;
  }

  bool waitFor(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + timeout;
    while (!cond()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempDir dir_;
  TempDir scriptDir_;
  std::unique_ptr<Fake> fake_;
  std::unique_ptr<Program> app_;
};

std::string listJob(const std::string& list, const std::string& more = "") {
  std::string body = R"({"mode":"list","list":")" + list + R"(")";
  if (!more.empty()) body += "," + more;
  return body + "}";
}

// ---- tests -------------------------------------------------------------------------------------

TEST_F(EngineTest, OneJobCountsRecordsAndRemembersEachOutcome) {
  const std::string H = "6901028941068", M = "6920202888883", I = "0690", E = "6901234567892";
  startFake({}, H + "\thit\n" + M + "\tmiss\n" + I + "\tinvalid\n" + E + "\terror500\n");
  startApp();
  startOK(listJob(H + "," + M + "\\n" + I + " " + E, R"("concurrency":2,"log_miss":false)"));
  StatsReply r = waitIdle();

  EXPECT_EQ(r.s.Total, 4);
  EXPECT_EQ(r.s.Done, 4);
  EXPECT_EQ(r.s.Hits, 1);
  EXPECT_EQ(r.s.Miss, 1);
  EXPECT_EQ(r.s.Invalid, 1);
  EXPECT_EQ(r.s.Errors, 1);
  EXPECT_EQ(r.s.Skipped, 0);
  EXPECT_EQ(r.s.Message, "采集完成");
  EXPECT_EQ(r.s.Current, "");
  EXPECT_EQ(r.s.HistoryCount, 3);
  EXPECT_EQ(r.s.OutFile, shownPath(dir_.file("products.jsonl")));

  std::map<std::string, Product> recent;
  for (const auto& p : r.recent) recent[p.Barcode] = p;
  ASSERT_EQ(recent.size(), 4u);
  EXPECT_EQ(recent[H].Status, "hit");
  EXPECT_NE(recent[H].Name, "");
  EXPECT_EQ(recent[M].Status, "miss");
  EXPECT_EQ(recent[I].Status, "invalid");
  const Product& err = recent[E];
  EXPECT_EQ(err.Status, "error");
  EXPECT_NE(err.RetMsg, "");
  EXPECT_EQ(err.Name + err.Spec + err.Unit + err.Area + err.Manufacturer + err.License +
                err.InPrice + err.SellPrice,
            "");
  for (const auto& p : r.recent) {
    EXPECT_EQ(p.Source, kHost) << p.Barcode;
    EXPECT_TRUE(looksRFC3339(p.FetchedAt)) << p.FetchedAt;
  }

  // Only the hit reaches the products file; every answer, never the error, is remembered.
  auto products = productsFile(dir_.file("products.jsonl"));
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products[0], recent[H]);
  EXPECT_EQ(linesOf(dir_.read("collected.txt")), (std::multiset<std::string>{H, M, I}));
  EXPECT_EQ(fakeAsked().count(E), 4u);  // four attempts
  EXPECT_EQ(fakeAsked().count(H), 1u);
}

// A pasted list may repeat a barcode, next to itself or far from it; each is asked and stored once
// and the repeats count as skipped. The slow fake keeps the first copies in flight while the feeder
// reaches the adjacent repeats; the far repeats come after many other barcodes.
TEST_F(EngineTest, RepeatedBarcodesInOneListAreAskedOnce) {
  const std::string A = "6901234599992", B = "6901028941068", M = "6920202888883";
  startFake({"-latency-ms", "200", "-hit-rate", "1"}, M + "\tmiss\n");
  startApp();
  std::vector<std::string> list = {A, A, A, B, M, B, M};
  for (int i = 0; i < 12; ++i) list.push_back(std::to_string(6901000000000LL + i));
  for (const std::string& far : {A, B, M}) list.push_back(far);
  std::string text;
  for (const auto& b : list) text += b + " ";
  startOK(listJob(text, R"("concurrency":4,"log_miss":true)"));
  StatsReply r = waitIdle();

  EXPECT_EQ(r.s.Total, static_cast<int64_t>(list.size()));
  EXPECT_EQ(r.s.Done, r.s.Total);
  EXPECT_EQ(r.s.Skipped, 7);
  EXPECT_EQ(r.s.Hits + r.s.Miss + r.s.Invalid, 15);
  std::multiset<std::string> distinct;
  for (const auto& b : std::set<std::string>(list.begin(), list.end())) distinct.insert(b);
  EXPECT_EQ(fakeAsked(), distinct);
  EXPECT_EQ(barcodesOf(productsFile(dir_.file("products.jsonl"))), distinct);
  EXPECT_EQ(linesOf(dir_.read("collected.txt")), distinct);
  EXPECT_EQ(r.recent.size(), 15u);
}

TEST_F(EngineTest, AnsweredBarcodesAreSkippedAcrossJobsAndRestarts) {
  const std::string H1 = "6901028941068", M1 = "6920202888883", I1 = "111";
  const std::string H2 = "6901000000004", M2 = "6901000000011", I2 = "222";
  startFake({}, H1 + "\thit\n" + M1 + "\tmiss\n" + I1 + "\tinvalid\n" + H2 + "\thit\n" + M2 +
                    "\tmiss\n" + I2 + "\tinvalid\n");
  startApp();

  // log_miss false: miss and invalid are remembered but not written.
  startOK(listJob(H1 + " " + M1 + " " + I1));
  waitIdle();
  EXPECT_EQ(barcodesOf(productsFile(dir_.file("products.jsonl"))),
            (std::multiset<std::string>{H1}));

  // log_miss true: every answer is written; the first job's barcodes are skipped.
  startOK(listJob(H1 + " " + M1 + " " + I1 + " " + H2 + " " + M2 + " " + I2, R"("log_miss":true)"));
  StatsReply r = waitIdle();
  EXPECT_EQ(r.s.Skipped, 3);
  EXPECT_EQ(r.s.Hits + r.s.Miss + r.s.Invalid, 3);
  EXPECT_EQ(r.s.Done, 6);
  EXPECT_EQ(r.recent.size(), 3u);
  auto products = productsFile(dir_.file("products.jsonl"));
  ASSERT_EQ(products.size(), 4u);
  EXPECT_EQ(products[0].Barcode, H1);  // appended after the old record
  EXPECT_EQ(barcodesOf(products), (std::multiset<std::string>{H1, H2, M2, I2}));
  EXPECT_EQ(fakeAsked().size(), 6u);

  // After a restart collected.txt alone carries the history: nothing is asked.
  startApp();
  EXPECT_EQ(stats().s.HistoryCount, 6);
  startOK(listJob(H1 + " " + M1 + " " + I1 + " " + H2, R"("out_file":"other.jsonl")"));
  r = waitIdle();
  EXPECT_EQ(r.s.Skipped, 4);
  EXPECT_EQ(r.s.Done, 4);
  EXPECT_TRUE(r.recent.empty());
  EXPECT_EQ(r.s.Message, "采集完成");
  EXPECT_EQ(fakeAsked().size(), 6u);

  // Without collected.txt, the records of the chosen products file are skipped.
  std::filesystem::remove(dir_.file("collected.txt"));
  startApp();
  EXPECT_EQ(stats().s.HistoryCount, 0);
  startOK(listJob(H1 + " " + M1 + " " + I1 + " " + H2 + " " + M2 + " " + I2));
  r = waitIdle();
  EXPECT_EQ(r.s.Skipped, 4);
  EXPECT_EQ(r.s.Miss, 1);
  EXPECT_EQ(r.s.Invalid, 1);
  EXPECT_EQ(fakeAsked().count(M1), 2u);
  EXPECT_EQ(fakeAsked().count(H1), 1u);
  EXPECT_EQ(linesOf(dir_.read("collected.txt")), (std::multiset<std::string>{M1, I1}));
}

TEST_F(EngineTest, StopAbandonsTheLookupAndTheQueuedBarcodes) {
  // One worker stalls in its lookup, the queue (room 2) is full and the feeder waits; the
  // barcodes after them are in the history and would count as skipped if feeding went on.
  startFake({}, "100\tstall:30000\n");
  dir_.write("collected.txt", "900\n901\n902\n");
  startApp();
  startOK(listJob("100 101 102 103 104 900 901 902", R"("concurrency":1)"));
  ASSERT_TRUE(waitFor([&] { return fakeStat("in_flight") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(stats().s.Running);

  auto stopAt = Clock::now();
  stop();
  StatsReply r = waitIdle(std::chrono::seconds(10));
  EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(3));
  EXPECT_EQ(r.s.Message, "已停止");
  EXPECT_EQ(r.s.Total, 8);
  EXPECT_EQ(r.s.Done, 0);
  EXPECT_EQ(r.s.Skipped, 0);
  EXPECT_EQ(r.s.Errors, 0);
  EXPECT_EQ(r.s.Current, "");
  EXPECT_TRUE(r.recent.empty());
  EXPECT_EQ(fakeAsked(), (std::multiset<std::string>{"100"}));
  EXPECT_EQ(dir_.read("collected.txt"), "900\n901\n902\n");
  EXPECT_EQ(dir_.read("products.jsonl"), "");
}

TEST_F(EngineTest, DelayPacesTheWholeJobNotEachWorker) {
  startFake();
  startApp();
  // A marker request gives the job's start on the fake's clock.
  Http::get(fake_->hostPort(), std::string(kLookupPath) + "?barcode=marker");
  auto before = Clock::now();
  startOK(listJob("6901000000004 6901000000011 6901000000028 6901000000035",
                  R"("concurrency":5,"delay_ms":1000)"));
  auto startCost =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  waitIdle();

  auto log = fakeLog();
  ASSERT_EQ(log.size(), 5u);
  ASSERT_EQ(log[0].barcode, "marker");
  // Lookup k can begin only at the k-th tick, k seconds after the ticker started (which is after
  // the marker); the upper bound leaves room for a slow machine's request latency.
  for (size_t k = 1; k < log.size(); ++k) {
    int64_t offset = log[k].ms - log[0].ms;
    EXPECT_GE(offset, 1000 * static_cast<int64_t>(k) - 5) << "lookup " << k;
    EXPECT_LE(offset, 1000 * static_cast<int64_t>(k) + startCost + 1000) << "lookup " << k;
  }
}

TEST_F(EngineTest, ConcurrencyIsNormalisedAndCountersAddUp) {
  startFake({"-latency-ms", "300"});
  startApp();
  struct Case {
    int concurrency;
    int workers;
  };
  const Case cases[] = {{0, 3}, {-5, 3}, {2, 2}, {50, 20}};
  int next = 1000;
  for (const auto& c : cases) {
    Http::post(fake_->hostPort(), "/reset", "");
    std::string list;
    for (int i = 0; i < 2 * c.workers + 1; ++i) list += std::to_string(next++) + " ";
    startOK(listJob(list, R"("concurrency":)" + std::to_string(c.concurrency)));
    StatsReply r = waitIdle();
    EXPECT_EQ(fakeStat("max_in_flight"), c.workers) << "concurrency " << c.concurrency;
    EXPECT_EQ(r.s.Done, r.s.Total);
    EXPECT_EQ(r.s.Done, r.s.Hits + r.s.Miss + r.s.Invalid + r.s.Errors + r.s.Skipped);
    EXPECT_EQ(r.s.Total, 2 * c.workers + 1);
  }
}

// What starting the largest range may add to the program's memory: building its codes would take
// 40 MB or more. ThreadSanitizer's runtime keeps 1-2 MiB of its own for each thread (the job's run
// and loop threads), which is not the program's.
#if defined(NORVU_TSAN)
constexpr int64_t kRangeStartRssKiB = 8 * 1024;
#else
constexpr int64_t kRangeStartRssKiB = 5 * 1024;
#endif

int64_t rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

TEST_F(EngineTest, StartChecksInOrderWithTheirMessages) {
  startFake();
  std::filesystem::create_directory(dir_.file("adir"));
  startApp(/*withAccount=*/false);

  HttpResponse get = Http::get(app_->hostPort(), "/api/start");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "method\n");

  const std::string noAccount =
      "未指定 sdogid，请通过控制台输入框、环境变量 $NORVU_SDOGID 或 -sdogid 参数配置";
  const std::string badStart = "起始码必须是 12 位数字(不含校验位)";
  const std::string badEnd = "结束码必须是 12 位数字(不含校验位)";
  auto range = [](const std::string& a, const std::string& b) {
    return R"({"mode":"range","start_body":")" + a + R"(","end_body":")" + b + R"("})";
  };
  const std::string controlChar = "输出文件名不能含有控制字符(换行、制表符等)";
  auto ownFile = [](const std::string& name) {
    return "输出文件不能是程序自己的文件(" + name + "),请换一个文件名";
  };
  std::string longPath;  // every part a name the system takes, the whole longer than a path can be
  for (int i = 0; i < 20; i++) longPath += std::string(250, 'd') + "/";
  longPath += "x.jsonl";
  // In order: the account id given in the RANGE case stays for the cases after it.
  struct Case {
    std::string body;
    std::string error;
    bool prefix = false;  // the message ends in the platform's text
    // Where the Windows program fails at another step: its message ("": the same as elsewhere).
    std::string windowsError = "";
  };
  const Case cases[] = {
      {"", "请求格式错误"},
      {"not json", "请求格式错误"},
      {R"({"concurrency":"3"})", "请求格式错误"},
      {R"({"concurrency":2.5})", "请求格式错误"},
      {"{}", noAccount},
      {R"({"mode":"list","list":"123"})", noAccount},
      {R"({"mode":"RANGE","sdog_id":"u2"})", "未知模式: RANGE"},
      {"{}", "未知模式: "},
      {range("69010000000", "690100000000"), badStart},
      {range("69010000000a", "690100000000"), badStart},
      {range("+69010000000", "690100000000"), badStart},
      {range(" 690100000000", "690100000000"), badStart},
      {range("690100000000", "-69010000000"), badEnd},
      {range("690100000000", "690100000000 "), badEnd},
      {range("690100000999", "690100000000"), "结束码不能小于起始码"},
      {range("000000000000", "000005000000"), "单次范围过大(>500万),请缩小区间分批采集"},
      {R"({"mode":"list","list":"abc,def"})", "条码清单为空"},
      {listJob("123", R"("out_file":"nodir/x.jsonl")"), "打开输出文件失败: ", true},
      // Windows cannot open a folder for reading at all, so the reading step names it first.
      {listJob("123", R"("out_file":"adir")"), "打开输出文件失败: ", true, "读取已有文件失败: "},
      // A name longer than any file system takes, and a path longer than the system takes.
      {listJob("123", R"("out_file":")" + std::string(300, 'n') + R"(")"), "文件名太长"},
      // Windows takes a path that long and finds no such folder.
      {listJob("123", R"("out_file":")" + longPath + R"(")"), "文件名太长", true,
       "打开输出文件失败: "},
      // The system would cut the name at the NUL and write some other file; a line feed or a tab
      // would split the log's lines.
      {listJob("123", R"("out_file":"nul\u0000tail.jsonl")"), controlChar},
      {listJob("123", R"("out_file":"a\nb.jsonl")"), controlChar},
      {listJob("123", R"("out_file":"a\tb.jsonl")"), controlChar},
      {listJob("123", R"("out_file":"a\u007fb.jsonl")"), controlChar},
      // The program's own files, however they are spelt.
      {listJob("123", R"("out_file":"collected.txt")"), ownFile("collected.txt")},
      {listJob("123", R"("out_file":"Collected.TXT")"), ownFile("collected.txt")},
      {listJob("123", R"("out_file":"adir/../norvu-collector.log")"),
       ownFile("norvu-collector.log")},
      {listJob("123", R"("out_file":"NORVU-COLLECTOR.LOG")"), ownFile("norvu-collector.log")},
      {listJob("123", R"("out_file":"collected.txt. .")"), ownFile("collected.txt")},
      {listJob("123", R"("out_file":"norvu-collector.lock")"), ownFile("norvu-collector.lock")},
      {listJob("123", R"("out_file":"norvu-job.json")"), ownFile("norvu-job.json")},
      {listJob("123", R"("out_file":"norvu-collector.history")"),
       ownFile("norvu-collector.history")},
      // Far deeper than any request needs: refused, never walked until the stack runs out.
      {R"({"mode":"list","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "请求格式错误"},
  };
  for (const auto& c : cases) {
    HttpResponse r = start(c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    std::string error = replyText(r, "error");
    const std::string& want = underWine() && !c.windowsError.empty() ? c.windowsError : c.error;
    if (c.prefix) {
      EXPECT_THAT(error, StartsWith(want)) << c.body;
    } else {
      EXPECT_EQ(error, want) << c.body;
    }
  }
  EXPECT_FALSE(stats().s.Running);
  EXPECT_EQ(stats().s.StartedAt, "");

  // The largest range starts at once without building its codes; its slow pace keeps it waiting.
  stats();
  int64_t rssBefore = rssKiB(app_->process().pid());
  auto before = Clock::now();
  HttpResponse big =
      start(R"({"mode":"range","start_body":"000000000000","end_body":"000004999999",)"
            R"("list":"","delay_ms":3600000,"out_file":""})");
  auto startMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  ASSERT_EQ(big.status, 200) << big.body;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int64_t rssAfter = rssKiB(app_->process().pid());
  EXPECT_LT(startMs, 500);
  EXPECT_LE(rssAfter - rssBefore, kRangeStartRssKiB);
  std::printf("5,000,000-body range: start %lld ms, RSS +%lld KiB\n",
              static_cast<long long>(startMs), static_cast<long long>(rssAfter - rssBefore));

  StatsReply r = stats();
  EXPECT_TRUE(r.s.Running);
  EXPECT_EQ(r.s.Total, 5000000);
  EXPECT_EQ(r.s.Done, 0);
  EXPECT_EQ(r.s.Message, "");
  EXPECT_TRUE(looksRFC3339(r.s.StartedAt)) << r.s.StartedAt;
  EXPECT_EQ(r.s.OutFile, shownPath(dir_.file("products.jsonl")));

  HttpResponse second = start(listJob("123"));
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(replyText(second, "error"), "已有任务在运行");
  stop();
  r = waitIdle();
  EXPECT_EQ(r.s.Message, "已停止");
  EXPECT_EQ(r.s.Done, 0);
  EXPECT_TRUE(fakeLog().empty());

  // A one-body range; the range job ignores its (empty) list.
  startOK(range("690102894106", "690102894106"));
  r = waitIdle();
  EXPECT_EQ(r.s.Total, 1);
  EXPECT_EQ(r.s.Done, 1);
  EXPECT_EQ(fakeAsked(), (std::multiset<std::string>{"6901028941068"}));
}

// A failed lookup keeps the client's own error text and is tallied by what the client saw: the
// status of an answer that is no record, or a proxy that cannot be reached.
TEST_F(EngineTest, FailuresAreTalliedByKind) {
  const std::string H = "6901028941068", S = "6920202888883", G = "6901234567892";
  startFake({}, H + "\thit\n" + S + "\terror500\n" + G + "\tgarbage\tnot a record\n");
  startApp();
  startOK(listJob(H + " " + S + " " + G, R"("concurrency":3)"));
  StatsReply r = waitIdle();
  EXPECT_EQ(r.s.Errors, 2);
  const std::map<std::string, int64_t> want = {
      {"no_connection", 0}, {"proxy", 0},       {"http_429", 0}, {"http_5xx", 1},
      {"http_other", 0},    {"unparseable", 1}, {"write", 0},    {"other", 0}};
  EXPECT_EQ(r.failures, want);
  ASSERT_EQ(r.recentFailures.size(), r.recent.size());
  std::map<std::string, std::string> kindOf;
  for (size_t i = 0; i < r.recent.size(); ++i) kindOf[r.recent[i].Barcode] = r.recentFailures[i];
  EXPECT_EQ(kindOf,
            (std::map<std::string, std::string>{{H, ""}, {S, "http_5xx"}, {G, "unparseable"}}));
  for (const auto& p : r.recent) {
    if (p.Status == "error") EXPECT_THAT(p.RetMsg, StartsWith("parse: ")) << p.Barcode;
  }

  // A proxy where nothing listens (port 1): the library cannot be reached at all, so the job holds
  // instead of spending the barcode's attempts; a new job starts a fresh tally.
  app_.reset();
  app_ = Program::start(dir_, {"-no-open", "-addr", "127.0.0.1:0"},
                        {{"NORVU_SDOGID", "u1"}, {"HTTP_PROXY", "http://127.0.0.1:1"}});
  ASSERT_TRUE(app_ && app_->ready());
  startOK(listJob(S));
  ASSERT_TRUE(waitFor([&] { return stats().s.Holding; }));
  r = stats();
  EXPECT_EQ(r.s.Errors, 0);
  EXPECT_EQ(r.failures["http_5xx"], 0);
  EXPECT_TRUE(r.recent.empty());
  stop();
  r = waitIdle();
  EXPECT_EQ(r.s.Errors, 0);
  EXPECT_FALSE(r.s.Holding);
}

// The log holds each job's plan and outcome and every refused start, in the log's own format.
TEST_F(EngineTest, TheLogTellsJobsAndRefusedStarts) {
  const std::string H = "6901028941068", M = "6920202888883";
  startFake({}, H + "\thit\n" + M + "\tmiss\n");
  startApp();
  EXPECT_EQ(start(R"({"mode":"x"})").status, 400);
  EXPECT_EQ(start("not json").status, 400);
  startOK(listJob(H + " " + M, R"("concurrency":2,"delay_ms":5)"));
  waitIdle();
  const auto logged = logMessages(dir_.read("norvu-collector.log"));
  EXPECT_THAT(logged, Contains("任务启动被拒绝: 未知模式: x"));
  EXPECT_THAT(logged, Contains("任务启动被拒绝: 请求格式错误"));
  EXPECT_THAT(logged, Contains("任务开始: 模式 list，清单 2 个条码，并发 2，间隔 5 毫秒，输出 " +
                               shownPath(dir_.file("products.jsonl"))));
  EXPECT_THAT(logged, Contains(StartsWith("任务结束: 采集完成，总计 2，已处理 2，命中 1，未命中 1，"
                                          "无效 0，错误 0，跳过 0，用时 ")));
  for (const auto& line : logged) EXPECT_THAT(line, Not(StartsWith("<bad stamp>")));
}

// A full disk stops the job at the first record that cannot be written: the message names the file
// and the system's reason, that barcode counts as an error and shows in the recent list with the
// reason, and nothing unwritten is remembered, so a run with room again asks exactly the barcodes
// whose records are missing.
TEST_F(EngineTest, FullDiskStopsTheJobAndNamesTheFile) {
  TmpfsDisk disk(dir_.file("tiny"), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Leave about one page free, room for a few records only.
  writeFile(dir_.file("tiny/filler"), std::string(60 * 1024, 'x'));
  startFake({"-hit-rate", "1"});
  startApp();
  const std::string job =
      R"({"mode":"range","start_body":"690100000000","end_body":"690100000299",)"
      R"("concurrency":3,"delay_ms":0,"out_file":"tiny/products.jsonl"})";
  startOK(job);
  StatsReply r = waitIdle();
  const std::string reason = "tiny/products.jsonl: No space left on device";
  // The clerk reads the Chinese first; the records keep the system's text alone.
  const std::string said = "tiny/products.jsonl: 磁盘空间不足(No space left on device)";
  EXPECT_EQ(r.s.Message, "写入失败,已停止: " + said);
  auto written = barcodesOf(productsFile(dir_.file("tiny/products.jsonl")));
  EXPECT_GT(written.size(), 0u);
  EXPECT_EQ(r.s.Hits, static_cast<int64_t>(written.size()));
  EXPECT_GE(r.s.Errors, 1);
  EXPECT_LT(r.s.Done, 300);  // stopped: the rest was never asked
  EXPECT_EQ(r.s.Done, r.s.Hits + r.s.Errors);
  EXPECT_EQ(r.failures["write"], r.s.Errors);
  ASSERT_EQ(r.recentFailures.size(), r.recent.size());
  int shown = 0;
  for (size_t i = 0; i < r.recent.size(); ++i) {
    if (r.recent[i].Status != "error") continue;
    ++shown;
    EXPECT_EQ(r.recent[i].RetMsg, "写入失败: " + reason);
    EXPECT_EQ(r.recentFailures[i], "write");
    EXPECT_EQ(written.count(r.recent[i].Barcode), 0u);
  }
  EXPECT_EQ(shown, r.s.Errors);
  EXPECT_EQ(linesOf(dir_.read("collected.txt")), written);
  EXPECT_EQ(stats().s.HistoryCount, static_cast<int32_t>(written.size()));
  const auto logged = logMessages(dir_.read("norvu-collector.log"));
  EXPECT_THAT(logged, Contains("任务开始: 模式 range，范围 690100000000-690100000299(300 个条码)，"
                               "并发 3，间隔 0 毫秒，输出 " +
                               shownPath(dir_.file("tiny/products.jsonl"))));
  EXPECT_THAT(logged, Contains(StartsWith("任务结束: 写入失败,已停止: " + said + "，总计 300，")));

  // With room again, exactly the unwritten barcodes are asked: those that failed to be written
  // and those the stop left unasked.
  ASSERT_TRUE(disk.resize("1m"));
  Http::post(fake_->hostPort(), "/reset", "");
  startOK(job);
  r = waitIdle();
  EXPECT_EQ(r.s.Message, "采集完成");
  EXPECT_EQ(r.s.Skipped, static_cast<int64_t>(written.size()));
  EXPECT_EQ(r.s.Hits, 300 - static_cast<int64_t>(written.size()));
  auto all = barcodesOf(productsFile(dir_.file("tiny/products.jsonl")));
  EXPECT_EQ(all.size(), 300u);
  std::set<std::string> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), 300u);
  std::multiset<std::string> unwritten;
  for (const auto& b : distinct)
    if (!written.count(b)) unwritten.insert(b);
  EXPECT_EQ(fakeAsked(), unwritten);
}

TEST_F(EngineTest, RecheckMissesAsksAgainAllButTheHitsOfTheChosenFile) {
  const std::string H1 = "6901028941068", M1 = "6920202888883", I1 = "111";
  const std::string H2 = "6901000000004", M2 = "6901000000011";
  const std::string firstAnswers =
      H1 + "\thit\n" + M1 + "\tmiss\n" + I1 + "\tinvalid\n" + H2 + "\thit\n" + M2 + "\tmiss\n";
  startFake({}, firstAnswers);
  startApp();
  // The history: products.jsonl written with log_miss (a hit, a miss, an invalid), other.jsonl
  // without it (its miss lives only in collected.txt).
  startOK(listJob(H1 + " " + M1 + " " + I1, R"("log_miss":true)"));
  waitIdle();
  startOK(listJob(H2 + " " + M2, R"("out_file":"other.jsonl")"));
  waitIdle();
  ASSERT_EQ(linesOf(dir_.read("collected.txt")), (std::multiset<std::string>{H1, M1, I1, H2, M2}));

  // Meanwhile M1 was registered at the library.
  startFake(
      {}, H1 + "\thit\n" + M1 + "\thit\n" + I1 + "\tinvalid\n" + H2 + "\thit\n" + M2 + "\tmiss\n");
  startApp();
  // Skipped: H1 (a hit in products.jsonl) and the second M1 (taken on earlier in this job). H2's
  // hit is in another file, so it is asked again.
  startOK(listJob(H1 + " " + M1 + " " + I1 + " " + H2 + " " + M2 + " " + M1,
                  R"("recheck_misses":true,"concurrency":1)"));
  StatsReply r = waitIdle();
  EXPECT_EQ(r.s.Message, "采集完成");
  EXPECT_EQ(r.s.Total, 6);
  EXPECT_EQ(r.s.Done, 6);
  EXPECT_EQ(r.s.Skipped, 2);
  EXPECT_EQ(r.s.Hits, 2);
  EXPECT_EQ(r.s.Miss, 1);
  EXPECT_EQ(r.s.Invalid, 1);
  EXPECT_EQ(fakeAsked(), (std::multiset<std::string>{M1, I1, H2, M2}));
  // Appended, nothing rewritten: the old miss of M1 stays, its new hit comes after. collected.txt
  // gains nothing, as every barcode asked was in it already.
  auto products = productsFile(dir_.file("products.jsonl"));
  ASSERT_EQ(products.size(), 5u);
  std::vector<std::multiset<std::string>> parts(2);  // [1]: the first job's three, [0]: this job's
  for (size_t i = 0; i < products.size(); i++)
    parts[i < 3].insert(products[i].Barcode + ":" + products[i].Status);
  EXPECT_EQ(parts[1], (std::multiset<std::string>{H1 + ":hit", M1 + ":miss", I1 + ":invalid"}));
  EXPECT_EQ(parts[0], (std::multiset<std::string>{M1 + ":hit", H2 + ":hit"}));
  EXPECT_EQ(linesOf(dir_.read("collected.txt")), (std::multiset<std::string>{H1, M1, I1, H2, M2}));

  // other.jsonl, written without log_miss, holds H2's hit only: M2 is asked again.
  startOK(listJob(H2 + " " + M2, R"("recheck_misses":true,"out_file":"other.jsonl")"));
  r = waitIdle();
  EXPECT_EQ(r.s.Skipped, 1);
  EXPECT_EQ(r.s.Miss, 1);
  EXPECT_EQ(fakeAsked().count(M2), 2u);
  EXPECT_EQ(fakeAsked().count(H2), 1u);

  // Without the option, the history skips them all again.
  const size_t asked = fakeAsked().size();
  startOK(listJob(H1 + " " + M1 + " " + I1 + " " + H2 + " " + M2));
  r = waitIdle();
  EXPECT_EQ(r.s.Skipped, 5);
  EXPECT_EQ(fakeAsked().size(), asked);
}

}  // namespace
}  // namespace norvu::itest
