// The local API under load, CI-sized (bench/load.sh measures the full figures): status polls stay
// quick while a 20-worker job runs at full speed, a burst of simultaneous starts makes exactly one
// job, hundreds of idle keep-alive connections do not stop the server from answering (not even
// past the program's descriptor limit), and a pasted list of 20 MB is accepted.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

using Clock = std::chrono::steady_clock;

struct Counters {
  bool ok = false;
  bool running = false;
  int64_t total = -1, done = -1;
};

Counters counters(const std::string& body) {
  Counters c;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(body).get(doc)) return c;
  simdjson::dom::element st = doc["stats"];
  c.ok = !st["running"].get_bool().get(c.running) && !st["total"].get_int64().get(c.total) &&
         !st["done"].get_int64().get(c.done);
  return c;
}

std::string errorOf(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  std::string_view v;
  if (parser.parse(body).get(doc) || doc["error"].get_string().get(v)) return "";
  return std::string(v);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Room for the connections of a test on both ends (the program inherits the limit).
void raiseOpenFileLimit(rlim_t want) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < want) {
    rl.rlim_cur = std::min(want, rl.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    raiseOpenFileLimit(4096);
    fake_ = Fake::start("fake-central", {"-hit-rate", "0.6"});
    ASSERT_TRUE(fake_ && fake_->ready());
    app_ = Program::start(
        dir_, {"-no-open", "-addr", "127.0.0.1:0"},
        {{"HTTP_PROXY", fake_->url()}, {"http_proxy", fake_->url()}, {"NORVU_SDOGID", "u1"}});
    ASSERT_TRUE(app_ && app_->ready()) << (app_ ? app_->stderrText() : "");
  }

  HttpResponse start(const std::string& body) {
    return Http::post(app_->hostPort(), "/api/start", body);
  }
  Counters stats() { return counters(Http::get(app_->hostPort(), "/api/stats").body); }

  void stopAndWait() {
    Http::post(app_->hostPort(), "/api/stop", "");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (stats().running && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stats().running);
  }

  TempDir dir_;
  std::unique_ptr<Fake> fake_;
  std::unique_ptr<Program> app_;
};

const char* const kBigRange =
    R"({"mode":"range","start_body":"690100000000","end_body":"690101999999","concurrency":20,"delay_ms":0})";

// 50 pollers, each on its own keep-alive connection, poll every 50 ms (twenty times the console's
// pace; bench/load.sh also polls back to back) while the job runs with 20 workers and no delay.
// Every poll is answered with a whole snapshot, a poller never sees `done` go backwards, the job
// keeps moving, and the latencies stay low.
TEST_F(Load, StatusPollsStayQuickWhileAFullSpeedJobRuns) {
  ASSERT_EQ(start(kBigRange).status, 200);
  constexpr int kPollers = 50;
  const auto until = Clock::now() + std::chrono::seconds(3);
  std::vector<std::vector<double>> ms(kPollers);
  std::atomic<int> failures{0}, backwards{0};
  std::vector<std::thread> pollers;
  const int64_t doneBefore = stats().done;
  for (int i = 0; i < kPollers; ++i) {
    pollers.emplace_back([&, i] {
      auto conn = HttpConn::connect(app_->hostPort());
      if (!conn) {
        ++failures;
        return;
      }
      const std::string req = requestText("GET", "/api/stats", app_->hostPort());
      int64_t lastDone = -1;
      auto next = Clock::now() + std::chrono::milliseconds(i);  // spread over the first 50 ms
      while (Clock::now() < until) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(50);
        const auto t0 = Clock::now();
        HttpResponse r = conn->exchange(req);
        ms[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        Counters c = counters(r.body);
        if (r.status != 200 || !c.ok) {
          ++failures;
          return;
        }
        if (c.done < lastDone) ++backwards;
        lastDone = c.done;
      }
    });
  }
  for (auto& t : pollers) t.join();
  const Counters after = stats();
  std::vector<double> all;
  for (const auto& v : ms) all.insert(all.end(), v.begin(), v.end());
  const double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
  std::printf(
      "%zu polls by %d pollers in 3 s: p50 %.2f ms, p99 %.2f ms, max %.2f ms; job +%lld done\n",
      all.size(), kPollers, p50, p99, percentile(all, 1.0),
      static_cast<long long>(after.done - doneBefore));
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_TRUE(after.running);
  EXPECT_GT(after.done, doneBefore + 100) << "the job stalled under the polls";
  // Latency is a figure of the optimised build (bench/load.sh); sanitizer builds on two busy cores
  // only have to keep answering and let the job move.
#if !defined(NORVU_ASAN) && !defined(NORVU_TSAN)
  EXPECT_LT(p99, 250.0);
#endif
  stopAndWait();
}

// 200 clients connect first, then all post a start at the same moment: one job starts, every
// other request is refused as a start during a running job.
TEST_F(Load, SimultaneousStartsMakeExactlyOneJob) {
  constexpr int kClients = 200;
  const std::string body =
      R"({"mode":"range","start_body":"690100000000","end_body":"690100000999","delay_ms":60000})";
  std::barrier ready(kClients);
  std::vector<HttpResponse> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      auto conn = HttpConn::connect(app_->hostPort(), std::chrono::seconds(30));
      const std::string req = requestText("POST", "/api/start", app_->hostPort(),
                                          {{"Content-Type", "application/json"}}, body);
      ready.arrive_and_wait();
      if (conn) replies[i] = conn->exchange(req);
    });
  }
  for (auto& t : clients) t.join();
  int started = 0, refused = 0;
  for (const HttpResponse& r : replies) {
    if (r.status == 200) ++started;
    if (r.status == 400 && errorOf(r.body) == "已有任务在运行") ++refused;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(refused, kClients - 1);
  const Counters c = stats();
  EXPECT_TRUE(c.running);
  EXPECT_EQ(c.total, 1000);
  stopAndWait();
}

// 500 idle connections, half of them after a request (kept alive), half that never sent a byte:
// a new client is still answered at once, and a job still starts and ends.
TEST_F(Load, IdleKeepAliveConnectionsDoNotStopTheServer) {
  constexpr int kIdle = 500;
  std::vector<std::unique_ptr<HttpConn>> idle;
  for (int i = 0; i < kIdle; ++i) {
    auto conn = HttpConn::connect(app_->hostPort());
    ASSERT_TRUE(conn) << "connection " << i;
    if (i % 2 == 0) {
      ASSERT_EQ(conn->exchange(requestText("GET", "/api/stats", app_->hostPort())).status, 200);
    }
    idle.push_back(std::move(conn));
  }
  const auto t0 = Clock::now();
  HttpResponse r = Http::get(app_->hostPort(), "/api/stats");
  const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(ms, 1000.0);
  std::printf("with %d idle connections a new poll took %.2f ms\n", kIdle, ms);

  ASSERT_EQ(start(R"({"mode":"list","list":"6901028941068 6920202888883","concurrency":2})").status,
            200);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (stats().running && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stats().done, 2);
  // The idle connections that made a request are still served.
  EXPECT_EQ(idle[0]->exchange(requestText("GET", "/api/stats", app_->hostPort())).status, 200);
}

// The "Max open files" soft and hard limits of a running process, as "soft/hard".
std::string openFileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    char soft[32] = "", hard[32] = "";
    std::sscanf(line.c_str() + 14, "%31s %31s", soft, hard);
    return std::string(soft) + "/" + hard;
  }
  return "";
}

// Another local program holds more idle connections than the program has descriptors (a soft
// limit of 64, raised at start to the hard limit of 128). New clients must still be answered:
// the connections that have waited longest for a request give way.
TEST(Descriptors, IdleConnectionsPastTheLimitDoNotStallTheConsole) {
  if (underWine())
    GTEST_SKIP()
        << "Wine artefact: a descriptor limit stops Wine itself (its server, its libraries) long "
           "before the program's sockets, and Windows sockets have no such limit to test";
  const std::string prlimit = findOnPath("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit is not installed";
  raiseOpenFileLimit(4096);
  TempDir dir;
  auto app =
      Program::startUnder({prlimit, "--nofile=64:128"}, dir, {"-no-open", "-addr", "127.0.0.1:0"});
  ASSERT_TRUE(app->ready()) << app->stderrText();
  EXPECT_EQ(openFileLimits(app->process().pid()), "128/128");

  std::vector<std::unique_ptr<HttpConn>> held;
  for (int i = 0; i < 200; ++i) {
    auto conn = HttpConn::connect(app->hostPort());
    ASSERT_TRUE(conn) << "connection " << i;
    held.push_back(std::move(conn));
  }
  for (int poll = 0; poll < 5; ++poll) {
    const auto t0 = Clock::now();
    HttpResponse r = Http::get(app->hostPort(), "/api/stats");
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_EQ(r.status, 200) << "poll " << poll << ": " << r.error;
    EXPECT_LT(ms, 3000.0) << "poll " << poll;
  }
}

// A pasted list of 20 MB (1.5 million barcodes) is read whole and becomes the job.
TEST_F(Load, TwentyMegabytePastedListIsAccepted) {
  std::string list;
  list.reserve(21 << 20);
  int64_t n = 0;
  // 14 bytes a line once the JSON escapes are undone, as the user pasted it.
  for (int64_t body = 690100000000; n * 14 < (int64_t{20} << 20); ++body, ++n) {
    list += std::to_string(body * 10 + 1);  // 13 digits; the check digit does not matter here
    list += "\\n";
  }
  const std::string json = R"({"mode":"list","delay_ms":60000,"list":")" + list + R"("})";
  const auto t0 = Clock::now();
  auto conn =
      HttpConn::connect(app_->hostPort(), std::chrono::seconds(120));  // slow sanitizer builds
  ASSERT_TRUE(conn);
  HttpResponse r = conn->exchange(requestText("POST", "/api/start", app_->hostPort(),
                                              {{"Content-Type", "application/json"}}, json));
  const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  std::printf("%.1f MB list of %lld barcodes started in %.0f ms\n",
              static_cast<double>(n * 14) / (1 << 20), static_cast<long long>(n), ms);
  const Counters c = stats();
  EXPECT_TRUE(c.running);
  EXPECT_EQ(c.total, n);
  stopAndWait();
}

}  // namespace
}  // namespace norvu::itest
