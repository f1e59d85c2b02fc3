// The server over real sockets, with a small handler that echoes what it was given or writes
// bodies of a requested size. What matters here is the framing a client sees.
#include "http/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "testing/http_test_client.h"

namespace norvu {
namespace {

namespace http = boost::beast::http;

using norvu::httptest::RawClient;
using norvu::httptest::roundTrip;
using norvu::httptest::TestServer;
using ::testing::HasSubstr;

// The letters repeat every 26 bytes, which does not divide the 4096-byte writes evenly: the second
// write starts with 'o' (4096 % 26 is 14). A lost or swapped write therefore shows up as a wrong
// letter and not only as a wrong size.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

// Skips the first two characters, so "n=10" gives 10. No query gives 0; a query without a number
// after those two characters makes substr or stoul throw inside the handler.
size_t queryNumber(const Request& r) {
  return r.rawQuery.empty() ? 0 : std::stoul(r.rawQuery.substr(2));
}

// The body in 4 KiB writes, as a download streams a file.
void writePattern(ResponseWriter& w, size_t n) {
  std::string all = pattern(n);
  // substr clamps the last piece: 65537 bytes go out as sixteen full writes and one of a single
  // byte. For n = 0 the loop makes no write at all, so the handler returns without having touched
  // the writer.
  for (size_t off = 0; off < n; off += 4096) w.write(std::string_view(all).substr(off, 4096));
}

// The handler is a static function without access to the running test, so tests that must hear
// from it lend it a promise through these static pointers. A test sets its pointers before it
// sends the request and clears them once the result has arrived, as the promises live on its own
// stack.
struct ServerTest : ::testing::Test {
  static inline std::promise<bool>* goneWrite = nullptr;    // set by the client-gone test
  static inline std::promise<void>* busyStarted = nullptr;  // set by the closed-while-busy test
  static inline std::promise<bool>* busyNoticed = nullptr;

  // The path picks the behaviour to provoke. A path not listed here writes nothing.
  static void handle(ResponseWriter& w, const Request& r) {
    if (r.path == "/echo") {
      w.write(r.method + " " + r.path + " " + r.rawQuery + " " + std::to_string(r.body.size()));
    } else if (r.path == "/size") {
      writePattern(w, queryNumber(r));
    } else if (r.path == "/declared") {
      // Set before the first write, so that the length is known when the head goes out even though
      // the body is larger than the buffer.
      w.header().set("Content-Length", std::to_string(queryNumber(r)));
      writePattern(w, queryNumber(r));
    } else if (r.path == "/mislabelled") {
      // Content-Length 5, but 3 or 8 bytes of body.
      w.header().set("Content-Length", "5");
      w.write(r.rawQuery == "short" ? "abc" : "abcdefgh");
    } else if (r.path == "/far") {
      w.header().set("Location", "/?" + std::string(queryNumber(r), 'q'));
      w.writeHeader(301);
    } else if (r.path == "/status") {
      w.writeHeader(static_cast<int>(queryNumber(r)));
      w.write("x");
    } else if (r.path == "/throw") {
      // The body has been started when the exception escapes, so the server can't rely on the
      // response being untouched.
      w.write("partial");
      throw std::runtime_error("boom");
    } else if (r.path == "/endless") {
      std::string block(64 * 1024, 'x');
      bool ok = true;
      // The bound of 20000 blocks, about 1.2 GiB, ends the loop even if no write ever reports the
      // lost client; ok is then still true and the test fails.
      for (int i = 0; i < 20000 && ok; ++i) ok = w.write(block);
      // Once a write has failed, the next one has to fail as well, so a handler may check late.
      bool later = w.write("more");
      goneWrite->set_value(!ok && !later);
    } else if (r.path == "/busy") {
      // Long work before the first byte, as a workbook export does: the client is there at
      // first, and its leaving must be seen without a write.
      bool goneAtFirst = w.clientGone();
      // Signalled only after the first clientGone() call. The client stays until it gets this
      // signal, so that call has to find it connected.
      busyStarted->set_value();
      // A deadline keeps this thread from polling forever should the client's leaving go
      // unnoticed; the promise is then set to false.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!w.clientGone() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      busyNoticed->set_value(!goneAtFirst && w.clientGone());
    }
  }

  TestServer server{handle};
};

TEST_F(ServerTest, RequestReachesHandlerAsSent) {
  struct Case {
    std::string request;
    // The echo joins method, path, raw query and body size with single spaces, so an empty query
    // leaves two spaces in a row, as in "PUT /echo  3".
    std::string want;
  } cases[] = {
      {"post /echo HTTP/1.1\r\nHost: h\r\n\r\n", "post /echo  0"},
      {"GET /ec%68o?a=%20b+c HTTP/1.1\r\nHost: h\r\n\r\n", "GET /echo a=%20b+c 0"},
      {"GET http://127.0.0.1:1/echo?q HTTP/1.1\r\nHost: h\r\n\r\n", "GET /echo q 0"},
      {"PUT /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", "PUT /echo  3"},
      {"PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       "PUT /echo  2"},
  };
  for (const auto& c : cases) {
    auto res = roundTrip(server.port(), c.request);
    EXPECT_EQ(res.result_int(), 200) << c.request;
    EXPECT_EQ(res.body(), c.want) << c.request;
  }
}

// The bodies are compared in full because the status alone does not tell one reason for a 400 from
// another.
TEST_F(ServerTest, RequestsTheServerRefuses) {
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"GET /echo HTTP/1.1\r\n\r\n", 400, "missing required Host header\n"},
      {"GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "too many Host headers\n"},
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400,
       "400 Bad Request: 请求地址中有无效的百分号转义\n"},
      {"GET echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request: 请求地址的形式无效\n"},
      {"GET /echo HTTP/1.0\r\n\r\n", 200, "GET /echo  0"},  // HTTP/1.0 needs no Host
      // A body whose end cannot be told: what follows it must not be served as a request.
      {"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nGET /echo "
       "HTTP/1.1\r\n\r\n",
       400, "400 Bad Request\n"},
  };
  for (const auto& c : cases) {
    auto res = roundTrip(server.port(), c.request);
    EXPECT_EQ(res.result_int(), c.status) << c.request;
    EXPECT_EQ(res.body(), c.body) << c.request;
  }
}

TEST_F(ServerTest, BodyFraming) {
  struct Case {
    std::string target;
    size_t size;
    bool chunked;  // otherwise Content-Length (or, for HTTP/1.0, the end of the connection)
    const char* version = "HTTP/1.1";
  } cases[] = {
      {"/size?n=0", 0, false},
      {"/size?n=10", 10, false},
      {"/size?n=65536", 65536, false},  // fits the buffer exactly
      {"/size?n=65537", 65537, true},
      {"/size?n=1048576", 1048576, true},
      {"/declared?n=1048576", 1048576, false},  // the handler's own length is kept
      {"/size?n=100000", 100000, false, "HTTP/1.0"},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    client.send("GET " + c.target + " " + c.version + "\r\nHost: h\r\n\r\n");
    auto res = client.read();
    SCOPED_TRACE(c.target + " " + c.version);
    EXPECT_EQ(res.chunked(), c.chunked);
    // An HTTP/1.0 reply too large for the buffer has neither framing header: it is not chunked,
    // and its body ends where the connection does.
    EXPECT_EQ(res.has_content_length(), !c.chunked && std::string(c.version) == "HTTP/1.1");
    EXPECT_EQ(res.body().size(), c.size);
    // The comparison sits inside EXPECT_TRUE so that a mismatch does not print up to a megabyte of
    // letters.
    EXPECT_TRUE(res.body() == pattern(c.size));
  }
}

TEST_F(ServerTest, StatusLineNamesEveryStatus) {
  // 799 has no standard reason phrase, so its status line carries a text built from the number.
  for (auto [status, reason] :
       {std::pair{404, "Not Found"}, {422, "Unprocessable Entity"}, {799, "status code 799"}}) {
    auto res = roundTrip(
        server.port(), "GET /status?n=" + std::to_string(status) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(res.result_int(), status);
    EXPECT_EQ(res.reason(), reason);
  }
}

TEST_F(ServerTest, HeaderValuesOfAnyLength) {
  RawClient client(server.port());
  // The raw read below ends only when the server closes. On a connection kept alive it would wait
  // without end.
  client.send("GET /far?n=70000 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  std::string reply;
  boost::system::error_code ec;
  boost::asio::read(client.socket(), boost::asio::dynamic_buffer(reply), ec);  // to the close
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(reply.rfind("HTTP/1.1 301 Moved Permanently\r\n", 0), 0u) << reply.substr(0, 80);
  EXPECT_NE(reply.find("\r\nLocation: /?" + std::string(70000, 'q') + "\r\n"), std::string::npos);
}

TEST_F(ServerTest, KeepAliveAndHead) {
  RawClient client(server.port());
  client.send("HEAD /size?n=10 HTTP/1.1\r\nHost: h\r\n\r\n");
  auto head = client.read(/*forHead=*/true);
  EXPECT_EQ(head[http::field::content_length], "10");
  // A body byte leaked after the HEAD reply would spoil the next reply on this connection.
  client.send("GET /echo HTTP/1.1\r\nHost: h\r\n\r\nGET /size?n=3 HTTP/1.1\r\nHost: h\r\n\r\n");
  // Both requests went out in one send, so the second may already have been read along with the
  // first. It must be kept for the next turn, and the replies must come in the order of the
  // requests.
  EXPECT_EQ(client.read().body(), "GET /echo  0");
  EXPECT_EQ(client.read().body(), "abc");
}

// A handler whose body disagrees with its own Content-Length must not desynchronise the
// connection: excess bytes are dropped, and a short body ends the connection.
TEST_F(ServerTest, BodyAgainstDeclaredLength) {
  RawClient client(server.port());
  client.send("GET /mislabelled?long HTTP/1.1\r\nHost: h\r\n\r\n");
  // Eight bytes were written against a declared five. Had "fgh" reached the socket, the echo reply
  // read next would start with it and fail to parse.
  EXPECT_EQ(client.read().body(), "abcde");
  client.send("GET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client.read().body(), "GET /echo  0");
  client.send("GET /mislabelled?short HTTP/1.1\r\nHost: h\r\n\r\n");
  boost::system::error_code ec;
  client.read(ec);
  // Only three of the five promised bytes arrive before the connection ends, which Beast reports
  // as a partial message. Had the server kept the connection open, the client would still be
  // waiting for two more bytes.
  EXPECT_EQ(ec, http::error::partial_message);
}

TEST_F(ServerTest, HugeRequestBodyWithExpectContinue) {
  const size_t n = 20 * 1024 * 1024;
  RawClient client(server.port());
  client.send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
              std::to_string(n) + "\r\n\r\n");
  // The body is held back until this interim reply arrives. A server that waited for the body
  // first would leave both sides waiting for each other.
  EXPECT_EQ(client.read().result_int(), 100);
  client.send(std::string(n, '1'));
  EXPECT_EQ(client.read().body(), "POST /echo  " + std::to_string(n));
}

TEST_F(ServerTest, AnnouncedBodyLengthIsNotTakenOnTrust) {
  {
    RawClient client(server.port());
    // Announces 10^15 bytes and sends three. Reserving memory for the announced length up front
    // would fail, so the buffer has to grow with what actually arrives.
    client.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000000000000\r\n\r\nabc");
  }  // the client gives up; the server must not have fallen over meanwhile
  EXPECT_EQ(roundTrip(server.port(), "GET /echo HTTP/1.1\r\nHost: h\r\n\r\n").body(),
            "GET /echo  0");
}

TEST_F(ServerTest, ThrowingHandlerClosesOnlyItsConnection) {
  RawClient client(server.port());
  client.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(client.closedByServer());
  // Read after the client has seen the close, so the test counts on the failure being logged
  // before the connection is closed.
  auto logs = server.logs();
  ASSERT_EQ(logs.size(), 1u);
  // (No regular expression: gtest's own on Windows has no bracket classes.)
  EXPECT_THAT(logs[0], ::testing::StartsWith("http: panic serving 127.0.0.1:"));
  EXPECT_THAT(logs[0], ::testing::EndsWith(": boom"));
  const std::string port = logs[0].substr(30, logs[0].size() - 30 - 6);
  EXPECT_TRUE(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos)
      << logs[0];
  EXPECT_EQ(roundTrip(server.port(), "GET /echo HTTP/1.1\r\nHost: h\r\n\r\n").body(),
            "GET /echo  0");
}

TEST_F(ServerTest, ClientGoneMakesWritesFailAndHandlerFinishes) {
  std::promise<bool> done;
  goneWrite = &done;
  {
    RawClient client(server.port());
    client.send("GET /endless HTTP/1.1\r\nHost: h\r\n\r\n");
    char some[1024];
    // Waiting for the first 1024 bytes makes sure the handler is already streaming when the client
    // leaves.
    boost::asio::read(client.socket(), boost::asio::buffer(some));
  }  // closed with unread data: the server's writes start failing
  // The handler may have set the value by now; the promise keeps it until the future is taken.
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  goneWrite = nullptr;
}

TEST_F(ServerTest, ClientClosingIsSeenBeforeAnyWrite) {
  std::promise<void> started;
  std::promise<bool> noticed;
  busyStarted = &started;
  busyNoticed = &noticed;
  {
    RawClient client(server.port());
    client.send("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n");
    // Leaving before this signal could make the client look gone at the handler's first check,
    // which would turn the result false.
    started.get_future().wait();
  }
  auto f = noticed.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  busyStarted = nullptr;
  busyNoticed = nullptr;
}

// Port 0 lets the system choose a free port, so the successful rows can check only the start of
// the bound address. Each refusal must name both its reason and the address that was given.
TEST(ListenTest, Addresses) {
  struct Case {
    std::string addr;
    std::string wantBoundPrefix;  // "" when listening must fail
    std::string wantError;
  } cases[] = {
      {"127.0.0.1:0", "127.0.0.1:", ""},
      {"localhost:0", "127.0.0.1:", ""},
      {"127.0.0.1", "", "missing port in address"},
      {"127.0.0.1:99999", "", "invalid port"},
      {"::1:80", "", "too many colons in address"},
      {"[::1:80", "", "missing ']' in address"},
  };
  for (const auto& c : cases) {
    auto l = Listener::listen(c.addr);
    SCOPED_TRACE(c.addr);
    if (c.wantBoundPrefix.empty()) {
      ASSERT_FALSE(l.ok());
      EXPECT_THAT(l.error().message, HasSubstr(c.wantError));
      EXPECT_THAT(l.error().message, HasSubstr(c.addr));
    } else {
      ASSERT_TRUE(l.ok()) << l.error().message;
      EXPECT_THAT(l.value()->boundAddress(), ::testing::StartsWith(c.wantBoundPrefix));
    }
  }
}

TEST(ListenTest, TakenPortFails) {
  auto first = Listener::listen("127.0.0.1:0");
  ASSERT_TRUE(first.ok());
  std::string addr = first.value()->boundAddress();
  // The first listener is still open, and its bound address holds the actual port in place of 0,
  // so this asks for a port that is certainly taken.
  auto second = Listener::listen(addr);
  ASSERT_FALSE(second.ok());
  EXPECT_THAT(second.error().message, HasSubstr(addr));
  // A system error number shows that binding failed; an address that cannot be parsed is refused
  // without one.
  EXPECT_NE(second.error().sysErrno, 0);
}

TEST(ListenTest, CloseEndsServe) {
  auto l = Listener::listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok());
  // Whether close() runs before or after serve() starts does not matter: it only posts work to the
  // io_context, which keeps it until serve() runs the loop. The accept then ends as aborted and
  // serve() returns.
  std::thread closer([&] { l.value()->close(); });
  Error e = l.value()->serve([](ResponseWriter&, const Request&) {}, [](const std::string&) {});
  closer.join();
  EXPECT_FALSE(e.message.empty());
}

}  // namespace
}  // namespace norvu
