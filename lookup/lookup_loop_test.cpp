// The event loop against a local service: how many lookups it keeps in flight, how it retries while
// the other slots go on, that a stop ends it at once with nothing more reported, how each barcode
// ends, and that a protocol of the test's own is all a second service takes.
#include "lookup/lookup_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unicode_text.h"
#include "lookup/central_library.h"
#include "testing/test_server.h"
#include "tools/fake_central_service.h"

namespace norvu {
namespace {

using namespace std::chrono;
using norvu::testing::TestServer;

// A job that hands out a fixed list and keeps what the loop reports.
struct ListJob final : LoopJob {
  explicit ListJob(std::vector<std::string> barcodes) : list(std::move(barcodes)) {}
  bool next(std::string& barcode) override {
    if (taken == list.size()) return false;
    barcode = list[taken++];
    return true;
  }
  void begin(const std::string& barcode) override { begun.push_back(barcode); }
  void end(std::vector<LoopOutcome>& batch) override {
    for (LoopOutcome& o : batch) {
      ended.push_back(o.barcode);
      outcomes.emplace(o.barcode, std::move(o.result));
      kinds[o.barcode] = o.kind;
    }
  }
  void holding(bool on) override {
    std::lock_guard lock(holdMu);
    holds.emplace_back(on, steady_clock::now());
  }
  std::vector<std::pair<bool, steady_clock::time_point>> heldTimes() {
    std::lock_guard lock(holdMu);
    return holds;
  }
  std::vector<std::string> list;
  size_t taken = 0;
  std::vector<std::string> begun, ended;
  std::map<std::string, Result<Product>> outcomes;
  std::map<std::string, FailureKind> kinds;
  std::mutex holdMu;
  std::vector<std::pair<bool, steady_clock::time_point>> holds;  // holdMu
};

// The value of `key` in a raw query ("" when absent).
std::string queryValue(const std::string& query, const std::string& key) {
  const std::string probe = "&" + query;
  const size_t at = probe.find("&" + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return probe.substr(from, probe.find('&', from) - from);
}

// The 13-digit code the fake library takes as valid for a 12-digit body.
std::string withCheckDigit(const std::string& body) {
  for (char d = '0'; d <= '9'; ++d)
    if (fake::validEAN13(body + d)) return body + d;
  return body;
}

LoopSettings settingsFor(const TestServer& server, int slots) {
  return LoopSettings{
      .slots = slots, .protocol = centralLibrary("id"), .proxy = "http://" + server.addr()};
}

// Every barcode is begun and ended once, and no more lookups than slots are ever in flight (each
// answer takes a while, so a loop that overfills shows it).
TEST(LookupLoopTest, KeepsAtMostItsSlotsInFlightAndEndsEachBarcodeOnce) {
  for (int slots : {1, 3}) {
    SCOPED_TRACE(slots);
    std::atomic<int> inFlight{0}, most{0};
    fake::Options opt;
    opt.hitRate = 1;
    fake::FakeCentral service(opt);
    TestServer server([&](ResponseWriter& w, const Request& r) {
      const int now = ++inFlight;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(milliseconds(40));
      --inFlight;
      service.serve(w, r);
    });
    std::vector<std::string> codes = {"6901028941068", "6920202888883", "4006381333931",
                                      "6901000000004", "6901000000011", "6901000000028",
                                      "6901000000035"};
    ListJob job(codes);
    LookupLoop(settingsFor(server, slots), job, CancelToken()).run();
    EXPECT_EQ(most.load(), slots);
    EXPECT_EQ(job.begun, codes);
    std::vector<std::string> ended = job.ended;
    std::sort(ended.begin(), ended.end());
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(ended, codes);
    for (auto& [barcode, outcome] : job.outcomes) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(outcome->Status, "hit");
      EXPECT_EQ(outcome->Barcode, barcode);
      EXPECT_EQ(job.kinds[barcode], FailureKind::None);
    }
  }
}

// A barcode whose answers cannot be read is tried four times, 0.5, 1 and 2 s apart, each attempt
// signed with its own time, and ends with the last failure; the other slot goes on meanwhile.
TEST(LookupLoopTest, RetriesAreSignedAfreshWhileOtherSlotsGoOn) {
  const std::string failing = "6901028941068";
  fake::Options opt;
  opt.hitRate = 1;
  opt.script = *fake::parseScript(failing + "\tgarbage\tnot json\n");
  fake::FakeCentral service(opt);
  std::mutex mu;
  std::vector<std::pair<steady_clock::time_point, std::string>> attempts;  // of `failing`: sparm3
  TestServer server([&](ResponseWriter& w, const Request& r) {
    if (queryValue(r.rawQuery, "barcode") == failing) {
      std::lock_guard lock(mu);
      attempts.emplace_back(steady_clock::now(), queryValue(r.rawQuery, "sparm3"));
    }
    service.serve(w, r);
  });
  ListJob job({failing, "6920202888883", "4006381333931"});
  LookupLoop(settingsFor(server, 2), job, CancelToken()).run();

  ASSERT_EQ(attempts.size(), 4u);
  const int64_t wantGap[] = {500, 1000, 2000};
  for (size_t k = 0; k < 3; ++k) {
    const auto gap = duration_cast<milliseconds>(attempts[k + 1].first - attempts[k].first);
    EXPECT_GE(gap.count(), wantGap[k]) << "after attempt " << k;
    EXPECT_LT(gap.count(), wantGap[k] + 250) << "after attempt " << k;
  }
  // 3.5 s lie between the first and the last attempt: their timestamps differ by 3 or 4 s.
  const int64_t signedApart = std::stoll(attempts[3].second) - std::stoll(attempts[0].second);
  EXPECT_GE(signedApart, 3);
  EXPECT_LE(signedApart, 4);
  for (const auto& e : service.log()) EXPECT_NE(e.outcome, "bad_signature");

  ASSERT_EQ(job.ended.size(), 3u);
  EXPECT_EQ(job.ended.back(), failing);  // the others ended during its waits
  const Result<Product>& last = job.outcomes.at(failing);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message.rfind("parse: ", 0), 0u) << last.error().message;
  EXPECT_EQ(job.kinds[failing], FailureKind::Unparseable);
}

// A stop ends the loop within a fraction of its idle wait, whatever the slots are doing: one
// transfer stalls at the service, one barcode waits for its retry. Nothing more is reported.
TEST(LookupLoopTest, StopEndsTheLoopAtOnceAndReportsNothingMore) {
  const std::string stalled = "6901028941068";
  std::atomic<bool> release{false};
  std::atomic<int> asked{0}, answered{0};
  TestServer server([&](ResponseWriter& w, const Request& r) {
    ++asked;
    while (queryValue(r.rawQuery, "barcode") == stalled && !release.load())
      std::this_thread::sleep_for(milliseconds(5));
    w.writeHeader(200);
    w.write("no record");  // for the other barcode: a failure, so it waits for its retry
    ++answered;
  });
  ListJob job({stalled, "6920202888883", "4006381333931"});
  CancelSource cancel;
  auto loop = std::async(std::launch::async, [&] {
    LookupLoop(settingsFor(server, 2), job, cancel.get_token()).run();
  });
  while (asked.load() < 2) std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(milliseconds(100));  // the retry's wait has begun
  const auto stopped = steady_clock::now();
  cancel.request_stop();
  const bool ended = loop.wait_for(seconds(5)) == std::future_status::ready;
  const auto took = steady_clock::now() - stopped;
  release = true;
  while (answered.load() < asked.load()) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_TRUE(ended);
  EXPECT_LT(took, milliseconds(500));
  EXPECT_TRUE(job.ended.empty());
  EXPECT_EQ(job.taken, 2u);  // the third barcode was never taken on
}

// "Not before" as an HTTP date `ahead` seconds from now.
std::string httpDateAhead(int ahead) {
  const std::time_t at = std::time(nullptr) + ahead;
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&at));
  return text;
}

// With auto_throttle a refusal that says Retry-After keeps every later request back until then,
// counted from the refusal: the other barcodes' first attempts as well as the refused barcode's
// retry, which then gets its answer.
TEST(LookupLoopTest, ThrottledRefusalHoldsBackEveryStartUntilItsRetryAfter) {
  struct Case {
    int status;
    const char* seconds;  // the Retry-After in seconds, else an HTTP date `dateAhead` s from now
    int dateAhead;
    milliseconds least;
  };
  const Case cases[] = {
      {429, "1", 0, milliseconds(1000)},
      {503, "2", 0, milliseconds(2000)},
      {429, nullptr, 2, milliseconds(1000)},  // whole seconds: between 1 and 2 s from now
  };
  for (const Case& c : cases) {
    const std::string retryAfter = c.seconds ? c.seconds : httpDateAhead(c.dateAhead);
    SCOPED_TRACE(std::to_string(c.status) + " Retry-After: " + retryAfter);
    const std::string refused = "6901028941068";
    fake::Options opt;
    opt.hitRate = 1;
    fake::FakeCentral service(opt);
    std::mutex mu;
    std::vector<std::pair<steady_clock::time_point, std::string>> asked;
    std::optional<steady_clock::time_point> refusedAt;
    TestServer server([&](ResponseWriter& w, const Request& r) {
      const std::string barcode = queryValue(r.rawQuery, "barcode");
      std::unique_lock lock(mu);
      asked.emplace_back(steady_clock::now(), barcode);
      const bool first = !refusedAt;
      lock.unlock();
      // Before the refusal both slots' requests are in; the other one is answered after it, so
      // that its slot's next start meets the hold.
      std::this_thread::sleep_for(milliseconds(first ? (barcode == refused ? 150 : 300) : 0));
      if (first && barcode == refused) {
        lock.lock();
        refusedAt = steady_clock::now();
        lock.unlock();
        w.header().set("Retry-After", retryAfter);
        w.writeHeader(c.status);
        return;
      }
      service.serve(w, r);
    });
    std::atomic<int64_t> shownMs{0};
    LoopSettings settings = settingsFor(server, 2);
    settings.autoThrottle = true;
    settings.shownIntervalMs = &shownMs;
    ListJob job({refused, "6920202888883", "4006381333931", "6901000000004"});
    LookupLoop(settings, job, CancelToken()).run();

    ASSERT_TRUE(refusedAt);
    int later = 0;
    for (const auto& [at, barcode] : asked) {
      if (at <= *refusedAt) continue;
      ++later;
      EXPECT_GE(at - *refusedAt, c.least) << barcode;
    }
    EXPECT_EQ(later, 3);  // the retry and the last two barcodes
    ASSERT_EQ(job.ended.size(), 4u);
    ASSERT_TRUE(job.outcomes.at(refused)) << job.outcomes.at(refused).error().message;
    EXPECT_EQ(job.outcomes.at(refused)->Status, "hit");
    EXPECT_GT(shownMs.load(), 0);
  }
}

// A library that fails every request for a while (HTML 503 pages, as a gateway in front of a
// library that is down gives): the loop holds before any barcode has used up its attempts, asks
// nothing but its one probe meanwhile, goes on after the probe's answer, and every barcode ends
// answered. A stop during a hold ends the loop at once, with no barcode ended as an error.
TEST(LookupLoopTest, HoldsThroughAnOutageAndLosesNoBarcode) {
  for (bool stopWhileHeld : {false, true}) {
    SCOPED_TRACE(stopWhileHeld ? "stopped while held" : "outage ends");
    fake::Options opt;
    opt.hitRate = 1;
    fake::FakeCentral service(opt);
    const auto start = steady_clock::now();
    const auto outageEnds = start + (stopWhileHeld ? hours(1) : milliseconds(2500));
    std::mutex mu;
    std::vector<steady_clock::time_point> asked;
    TestServer server([&](ResponseWriter& w, const Request& r) {
      {
        std::lock_guard lock(mu);
        asked.push_back(steady_clock::now());
      }
      if (steady_clock::now() < outageEnds) {
        w.writeHeader(503);
        w.write("<html><body>Service Unavailable</body></html>");
        return;
      }
      service.serve(w, r);
    });
    std::vector<std::string> codes;
    for (int i = 0; i < 12; ++i) {
      codes.push_back(withCheckDigit("69010000" + std::to_string(1000 + i)));
    }
    ListJob job(codes);
    CancelSource cancel;
    auto loop = std::async(std::launch::async, [&] {
      LookupLoop(settingsFor(server, 4), job, cancel.get_token()).run();
    });
    if (stopWhileHeld) {
      const auto deadline = steady_clock::now() + seconds(10);
      while (job.heldTimes().empty() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
      ASSERT_FALSE(job.heldTimes().empty()) << "no hold";
      std::this_thread::sleep_for(milliseconds(200));
      const auto stopped = steady_clock::now();
      cancel.request_stop();
      ASSERT_EQ(loop.wait_for(seconds(5)), std::future_status::ready);
      EXPECT_LT(steady_clock::now() - stopped, milliseconds(500));
      EXPECT_TRUE(job.ended.empty());
      EXPECT_EQ(job.taken, 4u);
      continue;
    }
    ASSERT_EQ(loop.wait_for(seconds(30)), std::future_status::ready);
    const auto holds = job.heldTimes();
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_TRUE(holds[0].first);
    EXPECT_FALSE(holds[1].first);
    EXPECT_LT(holds[0].second - start, milliseconds(3500));  // before a fourth attempt
    int duringHold = 0;
    {
      std::lock_guard lock(mu);
      for (auto at : asked) duringHold += at > holds[0].second && at < holds[1].second;
    }
    EXPECT_EQ(duringHold, 1);  // the probe, five seconds in
    EXPECT_GE(holds[1].second - holds[0].second, seconds(5));
    ASSERT_EQ(job.ended.size(), codes.size());
    for (const auto& [barcode, outcome] : job.outcomes) {
      ASSERT_TRUE(outcome) << barcode << ": " << outcome.error().message;
      EXPECT_EQ(outcome->Status, "hit");
    }
  }
}

// A loop whose job was stopped before it ran asks nothing and takes no barcode.
TEST(LookupLoopTest, AsksNothingOnceStopped) {
  std::atomic<int> asked{0};
  TestServer server([&](ResponseWriter& w, const Request&) {
    ++asked;
    w.writeHeader(200);
  });
  ListJob job({"6901028941068"});
  CancelSource cancel;
  cancel.request_stop();
  LookupLoop(settingsFor(server, 2), job, cancel.get_token()).run();
  EXPECT_EQ(asked.load(), 0);
  EXPECT_EQ(job.taken, 0u);
  EXPECT_TRUE(job.ended.empty());
}

// The fake library checks every signature: account ids that need escaping (which the loop hands to
// libcurl as text rather than by parts) must be signed and sent byte for byte, and the request must
// carry no header of ours but User-Agent.
TEST(LookupLoopTest, SignedRequestsAreAcceptedByTheService) {
  for (const char* sdogID : {"demo-sdogid", "a b&c/中"}) {
    SCOPED_TRACE(sdogID);
    fake::Options opt;
    opt.hitRate = 1;
    fake::FakeCentral service(opt);
    TestServer server(service.handler());
    LoopSettings settings = settingsFor(server, 2);
    settings.protocol = centralLibrary(sdogID);
    const std::string hit = "6901028941068", wrongCheckDigit = "6901028941069";
    ListJob job({hit, wrongCheckDigit});
    LookupLoop(settings, job, CancelToken()).run();
    ASSERT_TRUE(job.outcomes.at(hit)) << job.outcomes.at(hit).error().message;
    EXPECT_EQ(job.outcomes.at(hit)->Status, "hit");
    EXPECT_EQ(job.outcomes.at(hit)->Name, trimUnicodeSpace(fake::hitAnswer(hit).itemName));
    ASSERT_TRUE(job.outcomes.at(wrongCheckDigit));
    EXPECT_EQ(job.outcomes.at(wrongCheckDigit)->Status, "invalid");
    ASSERT_EQ(service.log().size(), 2u);
    for (const auto& e : service.log()) {
      EXPECT_NE(e.outcome, "bad_signature");
      EXPECT_EQ(e.headers, "Host,User-Agent");
    }
  }
}

// A protocol of the test's own, to show what a second service takes: the barcode is the URL
// itself, and every answer is a record holding its status code and body.
struct URLProtocol final : LookupProtocol {
  void request(const std::string& barcode, system_clock::time_point, std::string& url) override {
    url = barcode;
  }
  Result<Product> decode(long status, std::string_view body, const std::string& barcode,
                         const std::string& fetchedAt, FailureKind&) override {
    Product p;
    p.Barcode = barcode;
    p.Status = std::to_string(status);
    p.RetMsg = body;
    p.FetchedAt = fetchedAt;
    return p;
  }
};

// How each barcode of a table ends, its four attempts and their waits taking 3.5 s: the cases run
// side by side in one loop, with barcodes answered slowly behind them so that the library keeps
// answering and the cases' failures do not make the loop hold for an outage.
struct Ending {
  std::string barcode;
  const char* status;  // of the record; nullptr: the barcode ends with an error
  FailureKind kind;
  std::string message;  // how the error (or the record's message) begins
};

void expectEndings(LoopSettings settings, const std::vector<Ending>& cases,
                   const std::vector<std::string>& fillers) {
  std::vector<std::string> list;
  for (const Ending& c : cases) list.push_back(c.barcode);
  list.insert(list.end(), fillers.begin(), fillers.end());
  settings.slots = static_cast<int>(cases.size()) + 1;
  ListJob job(list);
  LookupLoop(settings, job, CancelToken()).run();
  ASSERT_EQ(job.ended.size(), list.size());
  for (const Ending& c : cases) {
    SCOPED_TRACE(c.barcode);
    const Result<Product>& r = job.outcomes.at(c.barcode);
    EXPECT_EQ(job.kinds.at(c.barcode), c.kind);
    if (c.status == nullptr) {
      ASSERT_FALSE(r) << r->Status;
      EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
      EXPECT_GT(r.error().message.size(), c.message.size());  // a cause follows
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->RetMsg, c.message);
  }
}

// The kind of a barcode's ending comes from what its last attempt saw: the status of an answer
// that holds no record, or the transfer's failure, which through a proxy is the proxy's. A record
// is an answer whatever its status. Without a proxy (the loop of the protocol above): nine
// redirects are followed and the status of the last answer is the protocol's to judge, a tenth
// is not, and a failed transfer names its URL.
TEST(LookupLoopTest, EachEndingCarriesItsKind) {
  const auto slowUntil = steady_clock::now() + milliseconds(4500);
  TestServer server([&](ResponseWriter& w, const Request& r) {
    const std::string barcode = queryValue(r.rawQuery, "barcode");
    if (barcode.rfind("fill", 0) == 0 || r.path == "/fill") {
      if (steady_clock::now() < slowUntil) std::this_thread::sleep_for(milliseconds(250));
      w.writeHeader(200);
      w.write(R"({"retcode":"0"})");
    } else if (r.path.rfind("/r/", 0) == 0) {
      const int left = std::stoi(r.path.substr(3));  // /r/<redirects still to come>
      if (left == 0) {
        w.writeHeader(404);
        w.write("end");
        return;
      }
      w.header().set("Location", "/r/" + std::to_string(left - 1));
      w.writeHeader(302);
    } else if (barcode == "dropped") {
      throw std::runtime_error("drop the connection");
    } else {
      const int status = std::stoi(barcode.substr(0, 3));
      w.writeHeader(status);
      if (barcode == "404record") w.write(R"({"retcode":"1","item_name":"x"})");
      if (barcode == "429") w.write("<html>访问过于频繁</html>");
      if (barcode == "200") w.write("<html>maintenance</html>");
    }
  });
  std::vector<std::string> centralFillers, urlFillers;
  for (int i = 0; i < 30; ++i) {
    centralFillers.push_back("fill" + std::to_string(i));
    urlFillers.push_back(server.url("/fill?" + std::to_string(i)));
  }
  LoopSettings central = settingsFor(server, 1);
  LoopSettings direct{.protocol = [] { return std::make_unique<URLProtocol>(); }};
  auto viaProxy = std::async(std::launch::async, [&] {
    expectEndings(central,
                  {{"429", nullptr, FailureKind::RateLimited, "parse: "},
                   {"503", nullptr, FailureKind::ServerError, "parse: "},
                   {"500", nullptr, FailureKind::ServerError, "parse: "},
                   {"404", nullptr, FailureKind::HttpStatus, "parse: "},
                   {"200", nullptr, FailureKind::Unparseable, "parse: "},
                   {"dropped", nullptr, FailureKind::Proxy, "Get \"http://"},
                   {"404record", "hit", FailureKind::None, ""}},
                  centralFillers);
  });
  expectEndings(
      direct,
      {{server.url("/r/9"), "404", FailureKind::None, "end"},
       {server.url("/r/10"), nullptr, FailureKind::Other, "Get \"" + server.url("/r/10") + "\": "}},
      urlFillers);
  viaProxy.get();
}

// Only the final answer's Retry-After counts, whatever the letter case of its name: one that a
// redirect on the way carried is not the library's. With auto_throttle the refused barcode's
// retry waits for it (or, without one, for the first backoff alone).
TEST(LookupLoopTest, OnlyTheFinalAnswersRetryAfterHoldsBack) {
  struct Case {
    const char* first;         // the path of the barcode's first attempt
    milliseconds least, most;  // most: far below the redirect's 99 s
  } cases[] = {
      {"/limited", milliseconds(1000), seconds(5)},  // "rEtRy-AfTeR: 1"
      {"/hop", milliseconds(500), seconds(5)},       // a 302 saying 99 s, then a bare 429
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::mutex mu;
    std::vector<steady_clock::time_point> asked;
    TestServer server([&](ResponseWriter& w, const Request& r) {
      {
        std::lock_guard lock(mu);
        if (r.path != "/bare429") asked.push_back(steady_clock::now());
      }
      if (r.path == "/hop") {
        w.header().set("Retry-After", "99");
        w.header().set("Location", "/bare429");
        w.writeHeader(302);
      } else if (r.path == "/limited") {
        w.header().set("rEtRy-AfTeR", " 1 ");
        w.writeHeader(429);
      } else if (r.path == "/bare429") {
        w.writeHeader(429);
      } else {
        w.writeHeader(200);
      }
    });
    // The first attempt goes to the case's path, the retry to a plain answer.
    struct Retried final : LookupProtocol {
      std::string first, then;
      int attempts = 0;
      void request(const std::string&, system_clock::time_point, std::string& url) override {
        url = attempts++ == 0 ? first : then;
      }
      Result<Product> decode(long status, std::string_view, const std::string& barcode,
                             const std::string&, FailureKind& kind) override {
        if (status == 200) return Product{.Barcode = barcode, .Status = "hit"};
        kind = failureOfStatus(status);
        return Error{"refused"};
      }
    };
    LoopSettings settings{.protocol =
                              [&] {
                                auto p = std::make_unique<Retried>();
                                p->first = server.url(c.first);
                                p->then = server.url("/plain");
                                return p;
                              },
                          .autoThrottle = true};
    ListJob job({"6901028941068"});
    LookupLoop(settings, job, CancelToken()).run();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_GE(asked[1] - asked[0], c.least);
    EXPECT_LT(asked[1] - asked[0], c.most);
    ASSERT_TRUE(job.outcomes.at("6901028941068"));
  }
}

}  // namespace
}  // namespace norvu
