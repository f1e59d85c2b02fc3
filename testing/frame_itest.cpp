// The local HTTP API frame of the running program, spoken to over a socket: the status endpoints,
// the plain-text errors, the redirects, the page with byte ranges, keep-alive, and the guard that
// keeps foreign web pages out of the console.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using HeaderList = Http::HeaderList;

std::string sourceRoot() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

// One program for the whole suite, started with a history fixture: two distinct barcodes, one line
// ended by CR LF, one padded with spaces, a blank line and a repeat.
class Frame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    dir_->write("collected.txt", "6901028941068\r\n  6920202888883  \n\n6901028941068\n");
    app_ = Program::start(*dir_, {"-no-open", "-addr", "127.0.0.1:0"}).release();
  }
  static void TearDownTestSuite() {
    delete app_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(app_->ready()) << app_->stderrText(); }

  static HttpResponse get(std::string_view target, const HeaderList& h = {}) {
    return Http::get(app_->hostPort(), target, h);
  }
  static HttpResponse raw(std::string_view bytes, bool head = false) {
    return Http::raw(app_->hostPort(), bytes, head);
  }
  static const std::string& hp() { return app_->hostPort(); }

  static void expectPlain(const HttpResponse& r, int status, const std::string& text) {
    EXPECT_EQ(r.status, status) << r.raw;
    EXPECT_EQ(r.body, text + "\n");
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
  }

  static inline TempDir* dir_ = nullptr;
  static inline Program* app_ = nullptr;
};

TEST_F(Frame, StatsBeforeAnyJob) {
  HttpResponse r = get("/api/stats");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(
      r.body,
      "{\"recent\":[],\"stats\":{\"running\":false,\"total\":0,\"done\":0,\"hits\":0,\"miss\":0,"
      "\"invalid\":0,\"errors\":0,\"skipped\":0,\"current\":\"\",\"out_file\":\"\",\"started_at\":"
      "\"\","
      "\"message\":\"\",\"history_count\":2,\"plan\":null,\"interval_ms\":0,\"passed\":0,"
      "\"blocks_left\":0,\"outage_s\":null},"
      "\"failures\":{\"no_connection\":0,\"proxy\":0,\"http_429\":0,\"http_5xx\":0,"
      "\"http_other\":0,\"unparseable\":0,\"write\":0,\"other\":0},\"recent_failures\":[],"
      "\"library_now_ms\":null,\"invalid_streak\":null,\"failure_note\":\"\",\"folder_problem\":"
      "\"\",\"interrupted\":null}\n");
  EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(r.body.size()));
}

// Stop answers the same whatever the method, with or without a job, and changes nothing.
TEST_F(Frame, StopAnyMethodWithoutJob) {
  const std::string before = get("/api/stats").body;
  for (const char* method : {"GET", "POST", "PUT", "delete"}) {
    SCOPED_TRACE(method);
    HttpResponse r = Http::request(hp(), method, "/api/stop", {}, "ignored body");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, "{\"ok\":\"stopping\"}\n");
  }
  EXPECT_EQ(get("/api/stats").body, before);
}

TEST_F(Frame, PlainTextErrors) {
  struct Case {
    std::string method, target;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"GET", "/api/start", 405, "method"},
      {"post", "/api/start", 405, "method"},  // the method token is compared as sent
      {"PUT", "/api/import", 405, "method"},
      {"GET", "/api/import", 405, "method"},
      {"GET", "/api/stats/", 404, "404 page not found"},
      {"GET", "/api/stop/now", 404, "404 page not found"},
      {"GET", "/API/STATS", 404, "404 page not found"},
      {"GET", "/favicon.ico", 404, "404 page not found"},
      {"POST", "/nothing", 404, "404 page not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    expectPlain(Http::request(hp(), c.method, c.target), c.status, c.text);
  }
}

// Unclean paths are sent to their clean form before any handler runs; the query goes along.
TEST_F(Frame, Redirects) {
  struct Case {
    std::string target, location;
  };
  const Case cases[] = {
      {"/index.html", "./"},
      {"/api/../api/stats", "/api/stats"},
      {"/api/./stop?x=1", "/api/stop?x=1"},
      {"//api//stats", "/api/stats"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse r = get(c.target);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.headers.get("Location"), c.location);
  }
}

// web/index.html as the program serves it: with the job options' defaults written in at the
// marker, which must hold an object of them.
std::string pageAsServed(std::string file, const std::string& served) {
  const std::string lead = "const JOB_DEFAULTS = ", marker = "{/*job options*/}";
  const size_t at = file.find(lead + marker), from = served.find(lead + "{\"concurrency\":");
  const size_t end = served.find(";\n", from);
  if (at == std::string::npos || from == std::string::npos || end == std::string::npos) return file;
  const size_t start = from + lead.size();
  file.replace(at + lead.size(), marker.size(), served.substr(start, end - start));
  return file;
}

TEST_F(Frame, PageWholeRangesAndHead) {
  const std::string page = pageAsServed(readFile(sourceRoot() + "/web/index.html"), get("/").body);
  ASSERT_FALSE(page.empty());
  const std::string size = std::to_string(page.size());

  HttpResponse whole = get("/");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(whole.headers.get("Content-Length"), size);
  EXPECT_FALSE(whole.headers.has("Last-Modified"));
  EXPECT_EQ(whole.body, page);

  HttpResponse head = Http::request(hp(), "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Content-Length"), size);
  EXPECT_EQ(head.body, "");

  HttpResponse first = get("/", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.headers.get("Content-Range"), "bytes 0-9/" + size);
  EXPECT_EQ(first.body, page.substr(0, 10));

  HttpResponse tail = get("/", {{"Range", "bytes=-5"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, page.substr(page.size() - 5));

  HttpResponse beyond = get("/", {{"Range", "bytes=" + size + "-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers.get("Content-Range"), "bytes */" + size);
}

TEST_F(Frame, KeepAliveServesSeveralRequestsOnOneConnection) {
  auto conn = HttpConn::connect(hp());
  ASSERT_TRUE(conn);
  for (const char* target : {"/api/stats", "/", "/api/stop", "/nothing", "/api/stats"}) {
    SCOPED_TRACE(target);
    HttpResponse r = conn->exchange(requestText("GET", target, hp()));
    EXPECT_NE(r.status, 0) << r.error;
    EXPECT_NE(r.headers.get("Connection"), "close");
  }
}

// Clients that vanish in the middle of a reply must cost nothing but their own connection.
TEST_F(Frame, ClientsThatGoAwayDoNotHurtTheProgram) {
  for (int i = 0; i < 20; i++) {
    auto conn = HttpConn::connect(hp());
    ASSERT_TRUE(conn);
    conn->send(requestText("GET", "/", hp()) + requestText("GET", "/", hp()));
  }  // closed unread: the program's writes meet a reset connection
  EXPECT_EQ(get("/api/stats").status, 200);
  EXPECT_TRUE(app_->process().running());
}

// The console answers only to requests that name this machine, and job endpoints only to its own
// page (or to clients that send no browser origin headers at all).
TEST_F(Frame, LocalConsoleGuard) {
  const std::string self = "http://" + hp();
  struct Case {
    const char* name;
    std::string target;
    HeaderList headers;
    int status;
  };
  const Case cases[] = {
      {"foreign host, page", "/", {{"Host", "evil.example"}}, 403},
      {"foreign host with port, stats",
       "/api/stats",
       {{"Host", "evil.example:" + std::to_string(app_->port())}},
       403},
      {"localhost", "/api/stats", {{"Host", "LocalHost:" + std::to_string(app_->port())}}, 200},
      {"IPv6 literal", "/api/stats", {{"Host", "[::1]:" + std::to_string(app_->port())}}, 200},
      {"foreign origin, stop", "/api/stop", {{"Origin", "http://evil.example"}}, 403},
      {"cross-site fetch, stop", "/api/stop", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site fetch, stop", "/api/stop", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"own origin, stop", "/api/stop", {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"typed into the address bar", "/api/stop", {{"Sec-Fetch-Site", "none"}}, 200},
      {"foreign origin, start", "/api/start", {{"Origin", "http://evil.example"}}, 403},
      {"foreign origin, stats", "/api/stats", {{"Origin", "http://evil.example"}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = get(c.target, c.headers);
    if (c.status == 403)
      expectPlain(r, 403, "forbidden");
    else
      EXPECT_EQ(r.status, c.status) << r.raw;
  }
}

// A foreign page may post a body of any size to the console: the refusal must come from the head
// alone. Only the head is sent here, so a server that waited for the body would never answer.
// Bodies past the limit are refused the same way, with a text the console can show.
TEST_F(Frame, RefusalsComeFromTheHeadBeforeAnyBodyByte) {
  const std::string huge = std::to_string(uint64_t{300} << 20);
  struct Case {
    const char* name;
    std::string target;
    HeaderList headers;
    int status;
  };
  const Case cases[] = {
      {"foreign origin, start", "/api/start", {{"Origin", "http://evil.example"}}, 403},
      {"cross-site fetch, import", "/api/import", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"foreign host, import", "/api/import", {{"Host", "evil.example"}}, 403},
      {"own origin, start, past the limit", "/api/start", {{"Origin", "http://" + hp()}}, 413},
      {"no origin, import, past the limit", "/api/import", {}, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head = "POST " + c.target + " HTTP/1.1\r\n";
    if (c.headers.empty() || c.headers[0].first != "Host") head += "Host: " + hp() + "\r\n";
    for (const auto& [name, value] : c.headers) head += name + ": " + value + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + huge + "\r\n\r\n";
    auto conn = HttpConn::connect(hp(), std::chrono::seconds(5));
    ASSERT_TRUE(conn && conn->send(head));
    HttpResponse r = conn->read();
    if (c.status == 403) {
      expectPlain(r, 403, "forbidden");
    } else {
      EXPECT_EQ(r.status, 413) << r.raw;
      EXPECT_EQ(r.body, "{\"error\":\"请求内容过大(超过 64 MB)，请分批提交\"}\n");
    }
    EXPECT_TRUE(conn->closedByPeer(std::chrono::seconds(5)));
  }
}

// A chunked body announces no length: it is counted as it comes, refused once past the limit, and
// the rest is read and dropped so that the client, still sending, gets to read the refusal.
TEST_F(Frame, ChunkedBodyPastTheLimitIsRefusedWhileItComes) {
  auto conn = HttpConn::connect(hp(), std::chrono::seconds(60));
  ASSERT_TRUE(
      conn &&
      conn->send("POST /api/start HTTP/1.1\r\nHost: " + hp() +
                 "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
  for (int mb = 0; mb < 80; ++mb) ASSERT_TRUE(conn->send(chunk)) << "after " << mb << " MB";
  ASSERT_TRUE(conn->send("0\r\n\r\n"));
  HttpResponse r = conn->read();
  EXPECT_EQ(r.status, 413) << r.raw.substr(0, 300);
  EXPECT_TRUE(conn->closedByPeer(std::chrono::seconds(5)));
}

TEST_F(Frame, MissingHost) {
  expectPlain(raw("GET /api/stats HTTP/1.1\r\n\r\n"), 400, "missing required Host header");
  HttpResponse old = raw("GET /api/stats HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.status, 200) << old.raw;
  EXPECT_THAT(old.body, StartsWith("{\"recent\":[]"));
}

}  // namespace
}  // namespace norvu::itest
