// Black-box reliability of the collection engine: a job killed again and again must still end
// with every barcode recorded exactly once; every way the central library can misbehave must end
// in retries, error records and counters that add up; a stop must end the job within a second
// whatever is in flight; and a disk that fills during a job must neither lose nor invent history.
// The program reaches the fake central library through HTTP_PROXY, as in real use through a proxy.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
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

using Clock = std::chrono::steady_clock;

constexpr const char* kHost = NORVU_LOOKUP_HOST;

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// ---- reading replies and files ------------------------------------------------------------------

struct StatsReply {
  bool ok = false;
  bool running = false;
  int64_t total = 0, done = 0, hits = 0, miss = 0, invalid = 0, errors = 0, skipped = 0,
          history = 0, interval = 0;
  int64_t outage = -1;  // outage_s: the seconds a hold for an outage has lasted; -1 for none
  std::string current, message;
  std::map<std::string, Product> recent;  // by barcode

  int64_t counted() const { return skipped + hits + miss + invalid + errors; }
};

StatsReply parseStats(const std::string& body) {
  StatsReply out;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(body).get(doc)) return out;
  simdjson::dom::element st = doc["stats"];
  out.ok = !st["running"].get_bool().get(out.running);
  out.total = num(st, "total");
  out.done = num(st, "done");
  out.hits = num(st, "hits");
  out.miss = num(st, "miss");
  out.invalid = num(st, "invalid");
  out.errors = num(st, "errors");
  out.skipped = num(st, "skipped");
  out.history = num(st, "history_count");
  out.interval = num(st, "interval_ms");
  out.outage = num(st, "outage_s");
  out.current = str(st, "current");
  out.message = str(st, "message");
  simdjson::dom::array recent;
  if (!doc["recent"].get_array().get(recent)) {
    for (auto e : recent) {
      Product p;
      for (int i = 0; i < kProductFieldCount; ++i)
        productField(p, i) = str(e, kProductFields[i].key);
      out.recent[p.Barcode] = p;
    }
  }
  return out;
}

// Every line of the products file must be one whole record; `torn` collects the others.
std::vector<Product> readProducts(const std::string& path, std::vector<std::string>& torn) {
  std::vector<Product> out;
  const std::string text = readFile(path);
  if (!text.empty() && text.back() != '\n') torn.push_back("<no line feed at the end>");
  simdjson::dom::parser parser;
  for (const std::string& line : splitLines(text)) {
    if (line.empty()) continue;
    simdjson::dom::element e;
    simdjson::dom::object obj;
    if (parser.parse(line).get(e) || e.get_object().get(obj) ||
        obj.size() != static_cast<size_t>(kProductFieldCount)) {
      torn.push_back(line.substr(0, 200));
      continue;
    }
    Product p;
    for (int i = 0; i < kProductFieldCount; ++i) productField(p, i) = str(e, kProductFields[i].key);
    out.push_back(p);
  }
  return out;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : splitLines(text))
    if (!line.empty()) out.push_back(line);
  return out;
}

template <class C>
std::set<std::string> duplicates(const C& items) {
  std::set<std::string> seen, twice;
  for (const std::string& x : items)
    if (!seen.insert(x).second) twice.insert(x);
  return twice;
}

std::string ean13(int64_t body) {
  char digits[24];  // room for any int64_t, so the compiler sees no truncation
  std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(body));
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
  return std::string(digits) + char('0' + (10 - sum % 10) % 10);
}

std::string rangeJob(int64_t first, int64_t last, const std::string& more) {
  char buf[160];
  std::snprintf(buf, sizeof buf, R"({"mode":"range","start_body":"%012lld","end_body":"%012lld",)",
                static_cast<long long>(first), static_cast<long long>(last));
  return buf + more + "}";
}

std::string listJob(const std::string& list, const std::string& more) {
  return R"({"mode":"list","list":")" + list + R"(",)" + more + "}";
}

// A loopback port on which nothing listens: connections to it are refused.
int refusingPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// ---- the fixture --------------------------------------------------------------------------------

class Reliability : public ::testing::Test {
 public:  // the cases of a table reach the fixture's helpers
  // The fake central library; `script` lines are "barcode<TAB>kind".
  void startFake(std::vector<std::string> args = {}, const std::string& script = "") {
    if (!script.empty()) {
      scratch_.write("script.tsv", script);
      args.push_back("-script");
      args.push_back(scratch_.file("script.tsv"));
    }
    fake_ = Fake::start("fake-central", args);
    ASSERT_TRUE(fake_ && fake_->ready()) << (fake_ ? fake_->process().stderrText() : "");
    proxy_ = fake_->url();
  }

  EnvChanges appEnv() const {
    return {{"HTTP_PROXY", proxy_}, {"http_proxy", proxy_}, {"NORVU_SDOGID", "u1"}};
  }

  void startApp() {
    app_.reset();
    app_ = Program::start(dir_, {"-no-open", "-addr", "127.0.0.1:0"}, appEnv());
    ASSERT_TRUE(app_ && app_->ready()) << (app_ ? app_->stderrText() : "");
  }

  void startOK(const std::string& body) {
    HttpResponse r = Http::post(app_->hostPort(), "/api/start", body);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  StatsReply stats() { return parseStats(Http::get(app_->hostPort(), "/api/stats").body); }

  StatsReply waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      StatsReply s = stats();
      if ((s.ok && !s.running) || Clock::now() > deadline) {
        EXPECT_FALSE(s.running) << "the job did not end in time";
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool waitFor(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    while (!cond()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  int64_t fakeStat(const char* key) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(Http::get(fake_->hostPort(), "/stats").body).get(doc)) return -1;
    return num(doc, key);
  }

  struct Arrival {
    std::string barcode, outcome;
    int64_t ms;
  };
  std::vector<Arrival> fakeLog() {
    simdjson::dom::parser parser;
    simdjson::dom::array arr;
    std::vector<Arrival> out;
    if (parser.parse(Http::get(fake_->hostPort(), "/log").body).get(arr)) return out;
    for (auto e : arr) out.push_back({str(e, "barcode"), str(e, "outcome"), num(e, "ms")});
    return out;
  }

  // Barcode -> the outcomes of its requests, in arrival order.
  std::map<std::string, std::vector<std::string>> fakeAsked() {
    simdjson::dom::parser parser;
    simdjson::dom::array arr;
    std::map<std::string, std::vector<std::string>> out;
    if (parser.parse(Http::get(fake_->hostPort(), "/log").body).get(arr)) return out;
    for (auto e : arr) out[str(e, "barcode")].push_back(str(e, "outcome"));
    return out;
  }

  TempDir dir_;
  TempDir scratch_;
  std::unique_ptr<Fake> fake_;
  std::string proxy_;
  std::unique_ptr<Program> app_;
};

// ---- crash-exact resume -------------------------------------------------------------------------

// The short form of bench/crash_resume.sh: kills before the banner, while /api/start loads the
// products file, twice at full speed, and when the workers have just finished; then the job is
// run to its end and both files must hold each barcode exactly once.
TEST_F(Reliability, JobKilledAtRandomMomentsEndsWithEveryBarcodeRecordedOnce) {
  constexpr int64_t kFirst = 690100000000, kCount = 2000;
  const std::string job =
      rangeJob(kFirst, kFirst + kCount - 1, R"("concurrency":20,"delay_ms":0,"log_miss":true)");
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  startFake({"-hit-rate", "0.6"});

  // During start-up, before or around the banner.
  {
    auto p =
        spawnProgram({"-no-open", "-addr", "127.0.0.1:0"}, SpawnOptions{dir_.path(), appEnv()});
    std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 15)));
    p->kill(SIGKILL);
    p->wait();
  }
  // While the start request is being served.
  {
    startApp();
    auto conn = HttpConn::connect(app_->hostPort());
    ASSERT_TRUE(conn && conn->send(requestText("POST", "/api/start", app_->hostPort(),
                                               {{"Content-Type", "application/json"}}, job)));
    std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 3000)));
    app_->process().kill(SIGKILL);
    app_->process().wait();
  }
  // Twice at full speed, after a random number of new answers.
  int64_t answered = static_cast<int64_t>(nonEmptyLines(dir_.read("collected.txt")).size());
  for (int k = 0; k < 2; ++k) {
    startApp();
    startOK(job);
    const int64_t want = uniform(50, 500);
    waitFor([&] {
      StatsReply s = stats();
      return !s.running || s.hits + s.miss + s.invalid >= want;
    });
    app_->process().kill(SIGKILL);
    app_->process().wait();
    const auto now = static_cast<int64_t>(nonEmptyLines(dir_.read("collected.txt")).size());
    EXPECT_GT(now, answered) << "kill " << k << " came before any progress";
    answered = now;
  }
  // When the workers have counted the last barcode: the last records, the message and the
  // closing of both files are still under way.
  startApp();
  startOK(job);
  waitFor(
      [&] {
        StatsReply s = stats();
        return !s.running || s.done >= s.total;
      },
      std::chrono::seconds(60));
  app_->process().kill(SIGKILL);
  app_->process().wait();

  startApp();
  startOK(job);
  StatsReply last = waitIdle();
  EXPECT_EQ(last.message, "采集完成");
  EXPECT_EQ(last.done, kCount);
  EXPECT_EQ(last.done, last.counted());
  EXPECT_EQ(last.errors, 0);

  std::vector<std::string> torn;
  std::vector<std::string> productCodes;
  for (const Product& p : readProducts(dir_.file("products.jsonl"), torn))
    productCodes.push_back(p.Barcode);
  const std::vector<std::string> collected = nonEmptyLines(dir_.read("collected.txt"));
  std::set<std::string> expected;
  for (int64_t b = kFirst; b < kFirst + kCount; ++b) expected.insert(ean13(b));
  for (const std::string& c : collected)
    if (!expected.count(c)) torn.push_back("collected.txt: " + c);

  EXPECT_EQ(torn, std::vector<std::string>{});
  EXPECT_EQ(duplicates(productCodes), std::set<std::string>{});
  EXPECT_EQ(duplicates(collected), std::set<std::string>{});
  // log_miss: every answer reaches the products file (and collected.txt after it).
  EXPECT_EQ(std::set<std::string>(productCodes.begin(), productCodes.end()), expected);
}

// What a kill in the middle of an append leaves behind: the products file ends in a record cut
// short (its barcode not yet in collected.txt), and collected.txt ends without a line feed (as
// after a hand edit). The next job must not glue its first lines to them: the cut record is
// asked again and written whole, the last barcode of collected.txt stays known, and every reader
// still reads every record.
TEST_F(Reliability, RecordCutShortByACrashDoesNotSwallowTheNextOne) {
  const std::string H1 = ean13(690500000000), H2 = ean13(690500000001), M1 = ean13(690500000002),
                    H3 = ean13(690500000003);
  startFake({}, H1 + "\thit\n" + H2 + "\thit\n" + M1 + "\tmiss\n" + H3 + "\thit\n");
  startApp();
  startOK(listJob(H1 + " " + H2, R"("concurrency":1)"));
  waitIdle();
  // Cut the second record in the middle, as a kill during its append would, and take its
  // barcode out of collected.txt, which is written after it.
  const std::string whole = dir_.read("products.jsonl");
  const size_t second = whole.find("\n") + 1;
  ASSERT_NE(second, 0u);
  writeFile(dir_.file("products.jsonl"), whole.substr(0, second + 120));
  dir_.write("collected.txt", H1 + "\n" + M1);

  startApp();
  Http::post(fake_->hostPort(), "/reset", "");
  startOK(listJob(H1 + " " + H2 + " " + M1 + " " + H3, R"("concurrency":1)"));
  StatsReply s = waitIdle();
  EXPECT_EQ(s.skipped, 2);  // H1 and M1
  EXPECT_EQ(s.hits, 2);     // H2 again, and H3
  std::vector<std::string> torn, codes;
  for (const Product& p : readProducts(dir_.file("products.jsonl"), torn))
    codes.push_back(p.Barcode);
  EXPECT_EQ(torn, std::vector<std::string>{});
  EXPECT_EQ(codes, (std::vector<std::string>{H1, H2, H3}));
  EXPECT_EQ(nonEmptyLines(dir_.read("collected.txt")), (std::vector<std::string>{H1, M1, H2, H3}));
  const std::string csv = Http::get(app_->hostPort(), "/api/export.csv").body;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << "header and three rows";
}

// A kill at every write of a record's unit: its products-file line, its collected.txt line.
// Between the two, the record's barcode has a record but no collected.txt line; the next job start,
// into that file or into another one beside it, must complete collected.txt (which later jobs into
// other files rely on) with that barcode and no other.
TEST_F(Reliability, KillAtAnyWriteOfARecordLeavesCollectedTxtCompleteAfterTheNextStart) {
  const std::string strace = findOnPath("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  constexpr int64_t kFirst = 690600000000;
  constexpr int kCodes = 3;
  std::string script, list;
  for (int i = 0; i < kCodes; ++i) {
    script += ean13(kFirst + i) + "\thit\n";
    list += ean13(kFirst + i) + " ";
  }
  startFake({}, script);
  const std::string job = listJob(list, R"("concurrency":1)");
  for (const char* resumeInto : {"products.jsonl", "other.jsonl"}) {
    for (const char* file : {"products.jsonl", "collected.txt"}) {
      for (int n = 1; n <= kCodes; ++n) {
        SCOPED_TRACE(std::string("killed at write ") + std::to_string(n) + " to " + file +
                     ", resumed into " + resumeInto);
        TempDir dir;
        {
          auto traced = Program::startUnder(
              {strace, "-f", "-qq", "-o", "/dev/null", "-P", dir.file(file), "-e",
               "inject=write,pwrite64:signal=KILL:when=" + std::to_string(n)},
              dir, {"-no-open", "-addr", "127.0.0.1:0"}, appEnv(), 30s);
          const std::string straceErr = traced->stderrText();
          if (!traced->ready() && (straceErr.find("ptrace") != std::string::npos ||
                                   straceErr.find("PTRACE") != std::string::npos))
            GTEST_SKIP() << "strace cannot trace here: " << straceErr;
          ASSERT_TRUE(traced->ready()) << traced->stderrText();
          Http::post(traced->hostPort(), "/api/start", job);
          ASSERT_TRUE(traced->process().wait(30s).has_value()) << "the injected kill did not come";
        }
        std::vector<std::string> torn, before;
        for (const Product& p : readProducts(dir.file("products.jsonl"), torn))
          before.push_back(p.Barcode);
        ASSERT_EQ(before.size(),
                  static_cast<size_t>(file == std::string("products.jsonl") ? n - 1 : n));
        ASSERT_EQ(nonEmptyLines(dir.read("collected.txt")).size(), static_cast<size_t>(n - 1));

        app_ = Program::start(dir, {"-no-open", "-addr", "127.0.0.1:0"}, appEnv());
        ASSERT_TRUE(app_->ready()) << app_->stderrText();
        Http::post(fake_->hostPort(), "/reset", "");
        startOK(listJob(list, std::string(R"("concurrency":1,"out_file":")") + resumeInto + "\""));
        StatsReply s = waitIdle();
        EXPECT_EQ(s.skipped, static_cast<int64_t>(before.size()));
        for (const std::string& code : before) EXPECT_EQ(fakeAsked().count(code), 0u) << code;
        std::set<std::string> written;
        for (const char* products : {"products.jsonl", "other.jsonl"})
          for (const Product& p : readProducts(dir.file(products), torn)) written.insert(p.Barcode);
        const std::vector<std::string> collected = nonEmptyLines(dir.read("collected.txt"));
        EXPECT_EQ(torn, std::vector<std::string>{});
        EXPECT_EQ(written.size(), static_cast<size_t>(kCodes));
        EXPECT_EQ(std::set<std::string>(collected.begin(), collected.end()), written);
        EXPECT_EQ(duplicates(collected), std::set<std::string>{});

        // collected.txt alone now keeps a job into yet another file from asking any of them again.
        startOK(R"({"mode":"list","out_file":"third.jsonl","list":")" + list + R"("})");
        EXPECT_EQ(waitIdle().skipped, kCodes);
        app_.reset();
      }
    }
  }
}

// ---- two programs, one products file ------------------------------------------------------------

// Two copies of the program in two folders run jobs into the same products file (one names it by
// its full path) at the same time. Each append must land at the end of the file as it is then,
// whatever the other program wrote meanwhile, and neither job start may take the other's record on
// its way in for a cut-short tail: every record ends up whole and exactly once, and each folder's
// collected.txt holds its own job's barcodes once.
TEST_F(Reliability, TwoProgramsAppendingToOneFileKeepEveryRecordWhole) {
  constexpr int64_t kFirst = 690700000000, kEach = 300;
  startFake({"-hit-rate", "1"});
  startApp();
  TempDir otherDir;
  auto second = Program::start(otherDir, {"-no-open", "-addr", "127.0.0.1:0"}, appEnv());
  ASSERT_TRUE(second->ready()) << second->stderrText();
  // Paced to about a second each, so that the second job starts while the first one writes.
  const std::string pace = R"("concurrency":10,"delay_ms":3,"out_file":)";
  startOK(rangeJob(kFirst, kFirst + kEach - 1, pace + R"("products.jsonl")"));
  HttpResponse r = Http::post(second->hostPort(), "/api/start",
                              rangeJob(kFirst + kEach, kFirst + 2 * kEach - 1,
                                       pace + "\"" + dir_.file("products.jsonl") + "\""));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(stats().running) << "the first job ended before the second began";
  EXPECT_EQ(waitIdle().hits, kEach);
  EXPECT_TRUE(
      waitFor([&] { return !parseStats(Http::get(second->hostPort(), "/api/stats").body).running; },
              std::chrono::seconds(60)));

  std::vector<std::string> torn, written;
  for (const Product& p : readProducts(dir_.file("products.jsonl"), torn))
    written.push_back(p.Barcode);
  std::set<std::string> expected, firstHalf, secondHalf;
  for (int64_t b = kFirst; b < kFirst + 2 * kEach; ++b) {
    expected.insert(ean13(b));
    (b < kFirst + kEach ? firstHalf : secondHalf).insert(ean13(b));
  }
  EXPECT_EQ(torn, std::vector<std::string>{});
  EXPECT_EQ(duplicates(written), std::set<std::string>{});
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), expected);
  for (const auto& [folder, own] :
       {std::pair{&dir_, &firstHalf}, std::pair{&otherDir, &secondHalf}}) {
    const std::vector<std::string> collected = nonEmptyLines(folder->read("collected.txt"));
    EXPECT_EQ(duplicates(collected), std::set<std::string>{});
    EXPECT_EQ(std::set<std::string>(collected.begin(), collected.end()), *own);
  }
}

// ---- upstream faults ----------------------------------------------------------------------------

// Faults scripted per barcode, all in one job: what the worker makes of each, and how many
// requests it cost.
TEST_F(Reliability, ScriptedFaultsAreRetriedThenAnsweredOrRecordedAsErrors) {
  struct Row {
    std::string barcode;
    std::string script;  // the fake's answers in request order, the last one repeating
    std::string status;  // the outcome in the recent list
    size_t requests;
    std::string errorText;  // part of the error record's retmsg
  };
  const std::string url =
      std::string("Get \"http://") + kHost + "/nvGoodsService/nvMessage.asmx/GetGoodsinfo?";
  const std::vector<Row> rows = {
      {"1001", "drop drop hit", "hit", 3, ""},
      {"1002", "drop", "error", 4, url},
      {"1003", "error500", "error", 4, "parse: "},
      {"1004", "error500 miss", "miss", 2, ""},
      {"1005", "garbage", "error", 4, "parse: "},
      {"1006", "garbage garbage garbage invalid", "invalid", 4, ""},
  };
  std::string script, list;
  for (const Row& r : rows) {
    size_t from = 0;
    while (from <= r.script.size()) {
      size_t sp = r.script.find(' ', from);
      if (sp == std::string::npos) sp = r.script.size();
      script += r.barcode + "\t" + r.script.substr(from, sp - from) + "\n";
      from = sp + 1;
    }
    list += r.barcode + " ";
  }
  startFake({}, script);
  startApp();
  startOK(listJob(list, R"("concurrency":6,"log_miss":true)"));
  StatsReply s = waitIdle();

  EXPECT_EQ(s.message, "采集完成");
  EXPECT_EQ(s.done, static_cast<int64_t>(rows.size()));
  EXPECT_EQ(s.done, s.counted());
  auto asked = fakeAsked();
  const std::vector<Product> products = [&] {
    std::vector<std::string> torn;
    return readProducts(dir_.file("products.jsonl"), torn);
  }();
  const std::vector<std::string> collected = nonEmptyLines(dir_.read("collected.txt"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.barcode + " scripted " + r.script);
    ASSERT_TRUE(s.recent.count(r.barcode));
    const Product& p = s.recent[r.barcode];
    EXPECT_EQ(p.Status, r.status);
    EXPECT_EQ(asked[r.barcode].size(), r.requests);
    const bool inProducts = std::any_of(products.begin(), products.end(),
                                        [&](const Product& q) { return q.Barcode == r.barcode; });
    const bool inCollected =
        std::find(collected.begin(), collected.end(), r.barcode) != collected.end();
    if (r.status == "error") {
      EXPECT_NE(p.RetMsg.find(r.errorText), std::string::npos) << p.RetMsg;
      EXPECT_EQ(p.Source, kHost);
      EXPECT_FALSE(inProducts);
      EXPECT_FALSE(inCollected);
    } else {
      EXPECT_TRUE(inProducts);
      EXPECT_TRUE(inCollected);
    }
  }
  EXPECT_NE(s.recent["1003"].RetMsg.find("Runtime Error"), std::string::npos) << "quotes the page";
}

// Beyond the service's rate limit every request gets the "too many requests" page. Such
// barcodes end as errors after four attempts, are not remembered, and are asked again by the
// next job, while the ones that got through are skipped.
TEST_F(Reliability, RateLimitedBarcodesEndAsErrorsAndAreAskedAgainLater) {
  startFake({"-rate-limit", "4", "-hit-rate", "0.5"});
  startApp();
  const std::string job =
      rangeJob(690200000000, 690200000029, R"("concurrency":20,"log_miss":false)");
  startOK(job);
  StatsReply s = waitIdle();
  EXPECT_EQ(s.done, 30);
  EXPECT_EQ(s.done, s.counted());
  EXPECT_GT(s.errors, 0);
  EXPECT_GT(s.hits + s.miss, 0);
  EXPECT_EQ(s.history, s.hits + s.miss + s.invalid);
  auto asked = fakeAsked();
  for (const auto& [barcode, p] : s.recent) {
    if (p.Status != "error") continue;
    EXPECT_EQ(asked[barcode], std::vector<std::string>(4, "rate_limited")) << barcode;
    EXPECT_NE(p.RetMsg.find("parse: "), std::string::npos) << p.RetMsg;
  }
  EXPECT_EQ(static_cast<int64_t>(nonEmptyLines(dir_.read("collected.txt")).size()),
            s.hits + s.miss + s.invalid);

  const int64_t answered = s.hits + s.miss + s.invalid;
  Http::post(fake_->hostPort(), "/reset", "");
  startOK(job);
  StatsReply again = waitIdle();
  EXPECT_EQ(again.skipped, answered);
  EXPECT_EQ(again.done, again.counted());
  std::set<std::string> askedAgain;
  for (const auto& [barcode, outcomes] : fakeAsked()) askedAgain.insert(barcode);
  std::set<std::string> erroredBefore;
  for (const auto& [barcode, p] : s.recent)
    if (p.Status == "error") erroredBefore.insert(barcode);
  EXPECT_EQ(askedAgain, erroredBefore);
}

// With auto_throttle the same kind of job slows down to what the library accepts, and every
// barcode gets its answer. A library that says when to come back (Retry-After) is not asked
// anything before then, whichever worker would be next.
TEST_F(Reliability, AutoThrottleAnswersEveryBarcodeUnderTheRateLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> fakeArgs;
    int64_t first;
    bool saysWhen;
    int64_t latencyMs = 0;
  };
  const Case cases[] = {
      {"no Retry-After", {"-rate-limit", "5"}, 690210000000, false},
      // With latency the wait must run from the answer: a pace counted from the refused request's
      // start would let the next one in up to a latency too early.
      {"Retry-After: 1",
       {"-rate-limit", "5", "-retry-after", "1", "-latency-ms", "600"},
       690220000000,
       true,
       600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startFake(c.fakeArgs);
    startApp();
    startOK(rangeJob(c.first, c.first + 39,
                     R"("concurrency":10,"delay_ms":0,"log_miss":true,"auto_throttle":true)"));
    int64_t slowest = 0;  // the longest interval seen while the job ran
    StatsReply s;
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    for (s = stats(); s.running && Clock::now() < deadline; s = stats()) {
      slowest = std::max(slowest, s.interval);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(s.message, "采集完成");
    EXPECT_EQ(s.errors, 0);
    EXPECT_EQ(s.hits + s.miss + s.invalid, 40);
    EXPECT_GE(slowest, c.saysWhen ? 1000 : 100) << "slowed down from no delay at all";
    const std::vector<Arrival> log = fakeLog();
    int64_t limited = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].outcome != "rate_limited") continue;
      ++limited;
      if (!c.saysWhen) continue;
      // The fake logs a request when it arrives and answers it a latency later; requests
      // already under way when the answer came may still arrive just after it.
      for (size_t j = i + 1; j < log.size(); ++j) {
        const int64_t after = log[j].ms - log[i].ms - c.latencyMs;
        EXPECT_FALSE(after > 100 && after < 950)
            << log[j].barcode << " asked " << after << " ms after a \"retry after 1 s\"";
      }
    }
    EXPECT_GT(limited, 0) << "the job met the limit at all";
  }
}

// Slow answers and a proxy that refuses connections: the job waits for the one and gives up on
// the other after four attempts, and the counters add up either way.
// A proxy that refuses every connection is an outage as far as the job can tell: it holds, with
// the barcodes in hand kept rather than ended as errors, until it is stopped.
TEST_F(Reliability, SlowAnswersAreWaitedForAndARefusingProxyHoldsTheJob) {
  startFake({"-latency-ms", "700", "-hit-rate", "1"});
  startApp();
  auto t0 = Clock::now();
  std::string six;
  for (int64_t b = 690400000000; b < 690400000006; ++b) six += ean13(b) + " ";
  startOK(listJob(six, R"("concurrency":3)"));
  StatsReply slow = waitIdle();
  EXPECT_GE(msSince(t0), 1400);  // two rounds of three
  EXPECT_EQ(slow.hits, 6);
  EXPECT_EQ(slow.done, slow.counted());

  proxy_ = "http://127.0.0.1:" + std::to_string(refusingPort());
  startApp();
  startOK(listJob("3101 3102 3103 3104", R"("concurrency":3,"log_miss":true)"));
  EXPECT_TRUE(waitFor([&] { return stats().outage >= 0; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::seconds(4));  // past a barcode's four attempts
  StatsReply held = stats();
  EXPECT_TRUE(held.running);
  EXPECT_EQ(held.errors, 0);
  EXPECT_EQ(held.done, 0);
  ASSERT_EQ(Http::post(app_->hostPort(), "/api/stop", "").status, 200);
  StatsReply stopped = waitIdle(std::chrono::seconds(2));
  EXPECT_EQ(stopped.message, "已停止");
  EXPECT_EQ(stopped.errors, 0);
  EXPECT_EQ(stopped.outage, -1);
  EXPECT_EQ(stopped.history, slow.history);
  EXPECT_EQ(nonEmptyLines(dir_.read("collected.txt")).size(), 6u);
}

// An answer stalled past the 25-second limit fails that attempt; the retry gets the answer, and
// the other workers go on meanwhile.
TEST_F(Reliability, AnswerStalledPastTheTimeLimitIsRetried) {
  startFake({"-hit-rate", "1"}, "4001\tstall:27000\n4001\thit\n");
  startApp();
  const auto t0 = Clock::now();
  startOK(listJob("4001 " + ean13(690400000100) + " " + ean13(690400000101), R"("concurrency":2)"));
  EXPECT_TRUE(waitFor([&] { return stats().done >= 2; }, std::chrono::seconds(5)))
      << "others blocked";
  StatsReply s = waitIdle();
  const int64_t ms = msSince(t0);
  EXPECT_GE(ms, 25000);
  EXPECT_LT(ms, 27000);
  EXPECT_EQ(s.hits, 3);
  EXPECT_EQ(s.errors, 0);
  EXPECT_EQ(fakeAsked()["4001"].size(), 2u);
}

// A stop ends the job within a second whatever its workers are doing.
TEST_F(Reliability, StopEndsTheJobWithinASecondWhateverIsInFlight) {
  struct Case {
    const char* name;
    std::vector<std::string> fakeArgs;
    std::string scriptKind;  // scripted for every barcode of the job; "" for none
    bool refusingProxy;
    std::function<bool(Reliability&)> ready;  // the state to stop in
  };
  const std::vector<Case> cases = {
      {"requests stalled in flight",
       {},
       "stall:60000",
       false,
       [](Reliability& t) { return t.fakeStat("in_flight") >= 20; }},
      {"workers in their retry waits",
       {},
       "error500",
       false,
       [](Reliability& t) { return t.fakeStat("requests") >= 40; }},
      {"a refusing proxy",
       {},
       "",
       true,
       [](Reliability&) {
         std::this_thread::sleep_for(
             std::chrono::milliseconds(800));  // inside the first retry wait
         return true;
       }},
      {"slow answers, the feeder waiting for room",
       {"-latency-ms", "10000"},
       "",
       false,
       [](Reliability& t) { return t.fakeStat("in_flight") >= 20; }},
  };
  std::string list;
  for (int i = 0; i < 100; ++i) list += std::to_string(5000 + i) + " ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script;
    if (!c.scriptKind.empty())
      for (int i = 0; i < 100; ++i) script += std::to_string(5000 + i) + "\t" + c.scriptKind + "\n";
    startFake(c.fakeArgs, script);
    if (c.refusingProxy) proxy_ = "http://127.0.0.1:" + std::to_string(refusingPort());
    startApp();
    startOK(listJob(list, R"("concurrency":20)"));
    ASSERT_TRUE(waitFor([&] { return c.ready(*this); }));

    const auto t0 = Clock::now();
    ASSERT_EQ(Http::post(app_->hostPort(), "/api/stop", "").status, 200);
    StatsReply s = waitIdle(std::chrono::seconds(10));
    EXPECT_LT(msSince(t0), 1000);
    EXPECT_EQ(s.message, "已停止");
    EXPECT_EQ(s.current, "");
    EXPECT_LT(s.done, s.total);
    EXPECT_EQ(s.done, s.counted());
    EXPECT_EQ(s.errors, 0);
    app_.reset();
    fake_.reset();
  }
}

// ---- a full disk --------------------------------------------------------------------------------

// The program runs in a directory on a disk that fills during the job, so the products file and
// collected.txt both run out of room. The program keeps serving; the first record that cannot be
// written stops the job and says so; a barcode whose record did not reach the products file is
// neither in the history nor in collected.txt; once there is room again, a new job of the same
// process asks exactly the missing barcodes, and a restarted program finds nothing left to ask.
TEST_F(Reliability, FullDiskLosesNothingAndTheMissingBarcodesAreCollectedOnceThereIsRoom) {
  TmpfsDisk disk(dir_.path(), "256k");  // the program's working directory itself
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  dir_.write("filler", std::string(200 * 1024, 'x'));
  startFake({"-hit-rate", "0.5"});
  startApp();
  const std::string job =
      rangeJob(690300000000, 690300000399, R"("concurrency":5,"log_miss":true)");
  startOK(job);
  // Keep polling while the disk fills: every poll is answered. A job that never ends (or a
  // program that died) fails here instead of holding the suite until its time limit.
  int polls = 0, failed = 0;
  StatsReply s;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  for (;;) {
    HttpResponse r = Http::get(app_->hostPort(), "/api/stats");
    ++polls;
    if (r.status != 200) ++failed;
    s = parseStats(r.body);
    if (s.ok && !s.running) break;
    ASSERT_LT(Clock::now(), deadline) << "the job did not end after the disk filled";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(failed, 0) << "of " << polls << " polls";
  EXPECT_EQ(s.message, "写入失败,已停止: products.jsonl: 磁盘空间不足(No space left on device)");
  EXPECT_GE(s.errors, 1);
  EXPECT_LT(s.done, 400);
  EXPECT_EQ(s.done, s.counted());

  auto recorded = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::string> torn;
    std::vector<std::string> written;
    for (const Product& p : readProducts(dir_.file("products.jsonl"), torn))
      written.push_back(p.Barcode);
    const std::vector<std::string> collected = nonEmptyLines(dir_.read("collected.txt"));
    EXPECT_EQ(torn, std::vector<std::string>{});
    EXPECT_EQ(duplicates(written), std::set<std::string>{});
    EXPECT_EQ(duplicates(collected), std::set<std::string>{});
    const std::set<std::string> inProducts(written.begin(), written.end());
    for (const std::string& c : collected)
      EXPECT_TRUE(inProducts.count(c)) << c << " remembered without a record";
    return inProducts;
  };
  const std::set<std::string> first = recorded("disk full");
  ASSERT_GT(first.size(), 0u);
  ASSERT_LT(first.size(), 400u) << "the disk never filled";
  EXPECT_EQ(s.history, static_cast<int64_t>(first.size()));

  // Room again: the same process asks exactly the barcodes without a record.
  ASSERT_TRUE(disk.resize("16m"));
  Http::post(fake_->hostPort(), "/reset", "");
  startOK(job);
  s = waitIdle();
  EXPECT_EQ(s.skipped, static_cast<int64_t>(first.size()));
  EXPECT_EQ(s.errors, 0);
  std::set<std::string> askedAgain, missing;
  for (const auto& [barcode, outcomes] : fakeAsked()) askedAgain.insert(barcode);
  for (int64_t b = 690300000000; b <= 690300000399; ++b)
    if (!first.count(ean13(b))) missing.insert(ean13(b));
  EXPECT_EQ(askedAgain, missing);
  EXPECT_EQ(recorded("room again").size(), 400u);

  // A restarted program has nothing left to ask.
  startApp();
  Http::post(fake_->hostPort(), "/reset", "");
  startOK(job);
  s = waitIdle();
  EXPECT_EQ(s.skipped, 400);
  EXPECT_TRUE(fakeAsked().empty());
  app_.reset();
}

// ---- files taken away, a folder shared ---------------------------------------------------------

// The `error` member of a refused request's reply.
std::string errorOf(const HttpResponse& r) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(r.body).get(doc)) return "<not json: " + r.body + ">";
  return str(doc, "error");
}

std::set<std::string> rangeCodes(int64_t first, int64_t last) {
  std::set<std::string> out;
  for (int64_t b = first; b <= last; ++b) out.insert(ean13(b));
  return out;
}

std::set<std::string> lineSet(const std::string& text) {
  const std::vector<std::string> lines = nonEmptyLines(text);
  return {lines.begin(), lines.end()};
}

// A products file removed or moved away while its job runs would take the rest of the job's
// records with it, while collected.txt remembered every barcode. The job stops at the next step
// instead, saying so, and remembers nothing from the loss on, so that a new job asks again exactly
// the barcodes collected.txt does not hold.
TEST_F(Reliability, ProductsFileTakenAwayDuringAJobStopsItBeforeItsAnswersAreRemembered) {
  constexpr int64_t kCount = 300;
  startFake({"-hit-rate", "1"});
  startApp();
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "removed");
    const int64_t first = moved ? 690810000000 : 690800000000, last = first + kCount - 1;
    const std::string name = moved ? "moved.jsonl" : "removed.jsonl";
    const std::string job =
        rangeJob(first, last, R"("concurrency":1,"delay_ms":10,"out_file":")" + name + "\"");
    startOK(job);
    ASSERT_TRUE(waitFor([&] { return stats().hits >= 20; }));
    const std::set<std::string> before = lineSet(dir_.read("collected.txt"));
    if (moved) {
      std::filesystem::rename(dir_.file(name), dir_.file("put-away.bak"));
    } else {
      std::filesystem::remove(dir_.file(name));
    }
    StatsReply s = waitIdle();
    EXPECT_EQ(s.message, "输出文件已被删除或移动,已停止: " + name);
    EXPECT_LT(s.done, kCount);
    EXPECT_EQ(s.errors, 1);  // the step that found the file gone
    const std::set<std::string> after = lineSet(dir_.read("collected.txt"));
    // At most the one step that may have ended between the look at collected.txt and the loss.
    EXPECT_LE(after.size(), before.size() + 1);
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));

    Http::post(fake_->hostPort(), "/reset", "");
    startOK(job);
    s = waitIdle();
    EXPECT_EQ(s.message, "采集完成");
    std::set<std::string> asked, expected;
    for (const auto& [barcode, outcomes] : fakeAsked()) asked.insert(barcode);
    for (const std::string& b : rangeCodes(first, last))
      if (!after.count(b)) expected.insert(b);
    EXPECT_EQ(asked, expected);
    std::vector<std::string> torn, written;
    for (const Product& p : readProducts(dir_.file(name), torn)) written.push_back(p.Barcode);
    EXPECT_EQ(duplicates(written), std::set<std::string>{});
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), expected);
  }
}

// Two copies of the program in one folder both serve, but only one runs a job there at a time:
// the other's start is refused, naming the port of the copy that runs it. Each start first takes
// in what the other copy appended to collected.txt, so neither asks what the other has.
TEST_F(Reliability, TwoCopiesInOneFolderTakeTurnsAndNeverAskWhatTheOtherHas) {
  constexpr int64_t kFirst = 690900000000;
  startFake({"-hit-rate", "1"});
  startApp();
  auto second = Program::start(dir_, {"-no-open", "-addr", "127.0.0.1:0"}, appEnv());
  ASSERT_TRUE(second->ready()) << second->stderrText();
  auto secondStats = [&] { return parseStats(Http::get(second->hostPort(), "/api/stats").body); };
  const std::string firstPort = app_->hostPort().substr(app_->hostPort().rfind(':') + 1);

  startOK(rangeJob(kFirst, kFirst + 199, R"("concurrency":2,"delay_ms":5)"));  // about a second
  HttpResponse r = Http::post(second->hostPort(), "/api/start",
                              rangeJob(kFirst + 100, kFirst + 299, R"("concurrency":4)"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r),
            "另一个采集器(端口 " + firstPort + ")正在此文件夹中采集,请在那里操作或等它结束");
  EXPECT_TRUE(stats().running) << "the first job ended before the second start";
  EXPECT_FALSE(secondStats().running);
  EXPECT_EQ(waitIdle().hits, 200);

  // Once the first job is over, the second copy's job asks only what the first did not answer.
  Http::post(fake_->hostPort(), "/reset", "");
  r = Http::post(second->hostPort(), "/api/start",
                 rangeJob(kFirst + 100, kFirst + 299, R"("concurrency":4)"));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(waitFor([&] { return !secondStats().running; }, std::chrono::seconds(60)));
  EXPECT_EQ(secondStats().skipped, 100);
  std::set<std::string> asked;
  for (const auto& [barcode, outcomes] : fakeAsked()) asked.insert(barcode);
  EXPECT_EQ(asked, rangeCodes(kFirst + 200, kFirst + 299));

  // And the first copy, in turn, learns the second one's answers at its next start.
  Http::post(fake_->hostPort(), "/reset", "");
  startOK(rangeJob(kFirst, kFirst + 299, R"("concurrency":4)"));
  EXPECT_EQ(waitIdle().skipped, 300);
  EXPECT_TRUE(fakeAsked().empty());

  std::vector<std::string> torn, written;
  for (const Product& p : readProducts(dir_.file("products.jsonl"), torn))
    written.push_back(p.Barcode);
  const std::vector<std::string> collected = nonEmptyLines(dir_.read("collected.txt"));
  EXPECT_EQ(duplicates(written), std::set<std::string>{});
  EXPECT_EQ(duplicates(collected), std::set<std::string>{});
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()),
            rangeCodes(kFirst, kFirst + 299));
  EXPECT_EQ(lineSet(dir_.read("collected.txt")), rangeCodes(kFirst, kFirst + 299));
}

// collected.txt on a disk that fills while the products file, elsewhere, has room: the first line
// that cannot be written stops the job, naming collected.txt and the reason. The records of that
// step are written and must not be asked again: the same process writes their lines at its next
// start, a restarted one completes them from the products file's last records. Either way, with
// room again, the next job asks exactly the barcodes without a record, and both files end up
// holding every barcode once.
TEST_F(Reliability, CollectedTxtOnAFullDiskStopsTheJobAndItsLinesAreWrittenLater) {
  constexpr int64_t kFirst = 691000000000, kCount = 1000;
  startFake({"-hit-rate", "1"});
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restarted" : "same process");
    TempDir work, elsewhere;
    TmpfsDisk disk(work.path(), "64k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // Three pages left: the log's and about two of collected.txt (some 580 lines).
    work.write("filler", std::string(52 * 1024, 'x'));
    auto app = Program::start(work, {"-no-open", "-addr", "127.0.0.1:0"}, appEnv());
    ASSERT_TRUE(app && app->ready()) << (app ? app->stderrText() : "");
    auto statsOf = [&] { return parseStats(Http::get(app->hostPort(), "/api/stats").body); };
    auto runJob = [&] {
      const std::string job =
          rangeJob(kFirst, kFirst + kCount - 1,
                   R"("concurrency":5,"out_file":")" + elsewhere.file("products.jsonl") + "\"");
      HttpResponse r = Http::post(app->hostPort(), "/api/start", job);
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_TRUE(waitFor([&] { return !statsOf().running; }, std::chrono::seconds(60)));
      return statsOf();
    };
    auto productsBarcodes = [&] {
      std::vector<std::string> torn, written;
      for (const Product& p : readProducts(elsewhere.file("products.jsonl"), torn))
        written.push_back(p.Barcode);
      EXPECT_EQ(torn, std::vector<std::string>{});
      EXPECT_EQ(duplicates(written), std::set<std::string>{});
      return std::set<std::string>(written.begin(), written.end());
    };

    StatsReply s = runJob();
    EXPECT_EQ(s.message, "写入失败,已停止: collected.txt: 磁盘空间不足(No space left on device)");
    EXPECT_LT(s.done, kCount);
    const std::set<std::string> recorded = productsBarcodes();
    const std::set<std::string> remembered = lineSet(work.read("collected.txt"));
    ASSERT_GT(recorded.size(), remembered.size()) << "the failing step's records are written";
    EXPECT_TRUE(
        std::includes(recorded.begin(), recorded.end(), remembered.begin(), remembered.end()));

    ASSERT_TRUE(disk.resize("16m"));
    if (restart) {
      app.reset();
      app = Program::start(work, {"-no-open", "-addr", "127.0.0.1:0"}, appEnv());
      ASSERT_TRUE(app && app->ready()) << app->stderrText();
    }
    Http::post(fake_->hostPort(), "/reset", "");
    s = runJob();
    EXPECT_EQ(s.message, "采集完成");
    EXPECT_EQ(s.skipped, static_cast<int64_t>(recorded.size()));
    std::set<std::string> asked, expected;
    for (const auto& [barcode, outcomes] : fakeAsked()) asked.insert(barcode);
    for (const std::string& b : rangeCodes(kFirst, kFirst + kCount - 1))
      if (!recorded.count(b)) expected.insert(b);
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(productsBarcodes(), rangeCodes(kFirst, kFirst + kCount - 1));
    EXPECT_EQ(duplicates(nonEmptyLines(work.read("collected.txt"))), std::set<std::string>{});
    EXPECT_EQ(lineSet(work.read("collected.txt")), rangeCodes(kFirst, kFirst + kCount - 1));
    app.reset();
  }
}

// collected.txt removed while a job runs is made anew for the lines that follow, as a start makes
// it; one that cannot be opened at all (a folder of that name) refuses the job's start, since the
// job could remember nothing.
TEST_F(Reliability,
       CollectedTxtRemovedDuringAJobIsMadeAnewAndOneThatCannotBeOpenedRefusesTheStart) {
  constexpr int64_t kFirst = 691100000000, kCount = 300;
  startFake({"-hit-rate", "1"});
  startApp();
  startOK(rangeJob(kFirst, kFirst + kCount - 1, R"("concurrency":1,"delay_ms":5)"));
  ASSERT_TRUE(waitFor([&] { return stats().hits >= 20; }));
  // Held open, so that what still reaches the removed file can be read afterwards.
  const int removedFd = ::open(dir_.file("collected.txt").c_str(), O_RDONLY);
  ASSERT_GE(removedFd, 0);
  ASSERT_EQ(::unlink(dir_.file("collected.txt").c_str()), 0);
  StatsReply s = waitIdle();
  EXPECT_EQ(s.message, "采集完成");
  std::string removed;
  char buf[4096];
  for (ssize_t n; (n = ::read(removedFd, buf, sizeof buf)) > 0;) removed.append(buf, n);
  ::close(removedFd);
  const std::vector<std::string> old = nonEmptyLines(removed);
  const std::vector<std::string> anew = nonEmptyLines(dir_.read("collected.txt"));
  EXPECT_FALSE(anew.empty());
  EXPECT_EQ(old.size() + anew.size(), static_cast<size_t>(kCount));
  std::set<std::string> both(old.begin(), old.end());
  both.insert(anew.begin(), anew.end());
  EXPECT_EQ(both, rangeCodes(kFirst, kFirst + kCount - 1));

  std::filesystem::remove(dir_.file("collected.txt"));
  std::filesystem::create_directory(dir_.file("collected.txt"));
  HttpResponse r =
      Http::post(app_->hostPort(), "/api/start", listJob("6901028941068", R"("concurrency":1)"));
  EXPECT_EQ(r.status, 400);
  // Windows names another reason for a folder opened as a file.
  if (underWine()) {
    EXPECT_THAT(errorOf(r), ::testing::StartsWith("打开历史文件失败: collected.txt: "));
  } else {
    EXPECT_EQ(errorOf(r),
              "打开历史文件失败: collected.txt: 这是一个文件夹,不是文件(Is a directory)");
  }
  EXPECT_FALSE(stats().running);
}

// ---- no threads left
// -----------------------------------------------------------------------------

// The program in a pids cgroup of its own, so that a test can take away its room for new threads.
class ThreadLimit {
 public:
  explicit ThreadLimit(pid_t pid)
      : dir_("/sys/fs/cgroup/pids/norvu-itest-" + std::to_string(::getpid()) + "-" +
             std::to_string(pid)) {
    ok_ = ::mkdir(dir_.c_str(), 0755) == 0 && put("cgroup.procs", std::to_string(pid));
  }
  ~ThreadLimit() {
    put("pids.max", "max");
    // The cgroup can go once the program has ended (the test ends it first).
    for (int i = 0; i < 200 && ::rmdir(dir_.c_str()) != 0 && errno == EBUSY; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool ok() const { return ok_; }
  int64_t threads() const { return std::stoll(readFile(dir_ + "/pids.current")); }
  // Allows `more` threads beyond those running now.
  bool allow(int64_t more) { return put("pids.max", std::to_string(threads() + more)); }
  bool unlimited() { return put("pids.max", "max"); }

 private:
  bool put(const char* file, const std::string& value) {
    FILE* f = std::fopen((dir_ + "/" + file).c_str(), "w");
    if (!f) return false;
    const bool ok = std::fputs(value.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
  }
  std::string dir_;
  bool ok_ = false;
};

// A system out of threads must cost the job, never the program: a run that cannot start is
// refused with the reason, a run without a single worker ends with the reason, and the next job,
// once threads are back, runs as usual.
TEST_F(Reliability, NoThreadsLeftEndsTheJobNotTheProgram) {
  startFake();
  startApp();
  ThreadLimit limit(app_->process().pid());
  if (!limit.ok()) GTEST_SKIP() << "no pids cgroup to join here (needs root and cgroup v1 pids)";
  // One connection for everything, so that no connection thread comes or goes meanwhile.
  auto conn = HttpConn::connect(app_->hostPort());
  ASSERT_TRUE(conn);
  const auto call = [&](std::string_view method, std::string_view target,
                        std::string_view body = "") {
    return conn->exchange(requestText(method, target, app_->hostPort(), {}, body));
  };
  ASSERT_EQ(call("GET", "/api/stats").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // earlier connections' threads end
  const std::string job = rangeJob(690400000000, 690400000049, R"("concurrency":4)");

  ASSERT_TRUE(limit.allow(0));
  HttpResponse r = call("POST", "/api/start", job);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("无法启动采集线程: "), std::string::npos) << r.body;
  EXPECT_FALSE(parseStats(call("GET", "/api/stats").body).running);

  ASSERT_TRUE(limit.allow(1));  // the run, but not one worker
  ASSERT_EQ(call("POST", "/api/start", job).status, 200);
  StatsReply s;
  ASSERT_TRUE(waitFor([&] {
    s = parseStats(call("GET", "/api/stats").body);
    return s.ok && !s.running;
  }));
  EXPECT_EQ(s.message.rfind("无法启动采集线程: ", 0), 0u) << s.message;
  EXPECT_EQ(s.done, 0);

  ASSERT_TRUE(limit.unlimited());
  ASSERT_EQ(call("POST", "/api/start", job).status, 200);
  ASSERT_TRUE(waitFor([&] {
    s = parseStats(call("GET", "/api/stats").body);
    return s.ok && !s.running;
  }));
  EXPECT_EQ(s.message, "采集完成");
  EXPECT_EQ(s.done, 50);
  EXPECT_EQ(s.done, s.counted());
  conn.reset();
  app_.reset();
}

}  // namespace
}  // namespace norvu::itest
