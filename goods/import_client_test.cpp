/*
 * Exercises ImportClient::post over real loopback connections and checks both ends: what a server
 * received and what post handed back. Well-formed exchanges run against TestServer, whose handler
 * copies each request into a Seen that the test reads afterwards under its mutex. Replies that are
 * cut short, malformed or empty come from RawServer, which plays back fixed bytes on a thread of
 * its own. In both setups the order of declaration matters, because handlers and threads refer to
 * objects that must be destroyed after them.
 */
#include "goods/import_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/test_server.h"

namespace norvu {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TestServer;

// What the server saw of the last request.
struct Seen {
  std::mutex mu;
  int count = 0;
  Request last;
  // The returned handler keeps a pointer to this Seen, so a test declares the Seen before the
  // server that uses it.
  Handler handler(int status, std::string answer, std::chrono::milliseconds delay = 0ms) {
    return [this, status, answer, delay](ResponseWriter& w, const Request& r) {
      {
        std::lock_guard<std::mutex> lock(mu);
        count++;
        last = r;
      }
      // The lock is released before the sleep, so a test whose client has given up can read the
      // count while the answer is still being held back.
      std::this_thread::sleep_for(delay);
      w.writeHeader(status);
      w.write(answer);
    };
  }
};

TEST(ImportClient, SendsHeadersAndBodyExactlyAndReturnsAnyStatus) {
  Seen seen;
  TestServer server(seen.handler(422, "{\"error\":\"x\"}\n"));
  std::string body(3 << 20, '\0');
  // i * 7 alone repeats every 256 bytes; i / 4096 shifts the pattern by one per 4 KiB block, so
  // byte 0 is 0 and byte 4096 is 1. A lost or swapped block therefore shows, and the body also
  // contains NUL, CR and LF bytes.
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>(i * 7 + i / 4096);

  ImportClient client;
  auto a = client.post(server.url("/p/api/import/norvu"),
                       {"Content-Type: application/x-ndjson", "Authorization: Bearer tok-1"}, body);
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->status, 422);
  EXPECT_EQ(a->body, "{\"error\":\"x\"}\n");
  std::lock_guard<std::mutex> lock(seen.mu);
  EXPECT_EQ(seen.last.method, "POST");
  EXPECT_EQ(seen.last.path, "/p/api/import/norvu");
  EXPECT_EQ(seen.last.headers.get("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(seen.last.headers.get("Authorization"), "Bearer tok-1");
  // post adds an empty "Expect:" line, which makes libcurl leave out the header it may otherwise
  // send with a large body.
  EXPECT_FALSE(seen.last.headers.has("Expect"));
  EXPECT_FALSE(seen.last.headers.has("Cookie"));
  EXPECT_TRUE(seen.last.body == body);
}

// A body read from a source, as an import's upload is: a redirect that keeps the method sends it
// again from its first byte, and a source that fails ends the upload with its own error (the
// file's, not the connection's).
TEST(ImportClient, StreamsABodyFromItsSource) {
  class Counting : public UploadSource {
   public:
    // The failure is tested at the start of a read, so the read that crosses failAt still succeeds
    // and the next one fails. A failAt above size never triggers, since at_ stops at size.
    Counting(int64_t size, int64_t failAt) : size_(size), failAt_(failAt) {}
    int64_t size() const override { return size_; }
    Result<size_t> read(char* buf, size_t n) override {
      if (at_ >= failAt_) return Error{"read p.jsonl: Input/output error", EIO, ErrorKind::IO};
      const size_t k = static_cast<size_t>(std::min<int64_t>(n, size_ - at_));
      // Each letter depends on its absolute position, so a body sent from the first byte begins
      // with "abc".
      for (size_t i = 0; i < k; i++) buf[i] = static_cast<char>('a' + (at_ + i) % 26);
      at_ += k;
      return k;
    }
    bool rewind() override {
      at_ = 0;
      return true;
    }

   private:
    int64_t size_, failAt_, at_ = 0;
  };
  Seen seen;
  const Handler record = seen.handler(200, "{}");
  // The request to /moved is answered without being recorded, so seen.last can only be the one
  // that followed the redirect. Status 307 obliges the client to repeat the POST with its body.
  TestServer server([&](ResponseWriter& w, const Request& r) {
    if (r.path != "/moved") return record(w, r);
    w.header().set("Location", "/api/import/norvu");
    w.writeHeader(307);
  });
  ImportClient client;
  const int64_t size = 5 << 20;
  Counting whole(size, size + 1);
  auto a = client.post(server.url("/moved"), {"Content-Type: application/x-ndjson"}, whole);
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->status, 200);
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    ASSERT_EQ(seen.last.body.size(), static_cast<size_t>(size));
    EXPECT_EQ(seen.last.body.substr(0, 3), "abc");
    EXPECT_EQ(seen.last.path, "/api/import/norvu");
  }
  // Fails after 1 of the 5 MiB, with the request under way. post looks at the source's stored
  // error before anything libcurl reports, so kind and message arrive unchanged.
  Counting failing(size, 1 << 20);
  auto b = client.post(server.url("/api/import/norvu"), {}, failing);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().kind, ErrorKind::IO);
  EXPECT_EQ(b.error().message, "read p.jsonl: Input/output error");
}

// Addresses that lead nowhere fail without a request reaching any server: no guessing of a
// missing scheme, no protocol but http and https, and a value that would split the header.
TEST(ImportClient, RefusesWhatItCannotSend) {
  Seen seen;
  TestServer server(seen.handler(200, "{}"));
  // With HTTP_PROXY naming the test server, a request that went out through the proxy would be
  // counted as well.
  ScopedEnv env{
      {"http_proxy", std::nullopt}, {"HTTP_PROXY", server.url("")}, {"NO_PROXY", std::nullopt}};
  std::string hp = server.addr();
  struct Case {
    std::string url, header;
  } cases[] = {
      {hp + "/api/login", "X: y"},
      {"localhost:" + hp.substr(hp.find(':') + 1) + "/api/login", "X: y"},
      {"ftp://" + hp + "/api/login", "X: y"},
      {"file:///etc/hostname", "X: y"},
      {"http://", "X: y"},
      {"", "X: y"},
      {"http://127.0.0.1:1/api/login", "X: y"},  // refused
      {server.url("/api/import/norvu"), "Authorization: Bearer a\r\nX-Injected: 1"},
      {server.url("/api/import/norvu"), "Authorization: Bearer a\nb"},
  };
  // One client serves all the cases, so a failed post must leave it usable for the next.
  ImportClient client;
  for (const auto& c : cases) {
    auto a = client.post(c.url, {c.header}, "{}");
    ASSERT_FALSE(a.ok()) << c.url << " answered " << a->status;
    EXPECT_FALSE(a.error().message.empty()) << c.url;
    EXPECT_EQ(a.error().kind, ErrorKind::Unreachable) << c.url;
  }
  std::lock_guard<std::mutex> lock(seen.mu);
  // The last two cases use the server's valid address, so only the header check in post keeps them
  // from being counted.
  EXPECT_EQ(seen.count, 0);
}

TEST(ImportClient, TimeLimitCoversTheWaitForTheAnswer) {
  Seen seen;
  TestServer server(seen.handler(200, "late", 1500ms));
  ImportClient client(200ms);
  auto t0 = std::chrono::steady_clock::now();
  auto a = client.post(server.url("/api/login"), {}, "{}");
  EXPECT_FALSE(a.ok());
  // The bound lies between the 200 ms limit and the 1500 ms delay, so it holds only if the client
  // stopped waiting before the answer was due.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  // The handler recorded the request under seen.mu; taking it orders that write before `seen` goes.
  std::lock_guard<std::mutex> lock(seen.mu);
  // The request did arrive, so the failure came from the wait and not from connecting.
  EXPECT_EQ(seen.count, 1);
}

// A one-connection server that answers with exact bytes and then closes, for answers the
// project's own server would never produce.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    namespace net = boost::asio;
    acceptor_.open(net::ip::tcp::v4());
    // Port 0 lets the system pick a free port, read back below for url(). Listening starts before
    // the thread does, so a client may connect as soon as the constructor returns.
    acceptor_.bind({net::ip::address_v4::loopback(), 0});
    acceptor_.listen(1);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serveOne(); });
  }
  ~RawServer() {
    if (!accepted_) {  // nobody came: come ourselves, so that the accept ends
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      s.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)}, ec);
      thread_.join();
      return;
    }
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/import/norvu";
  }

 private:
  void serveOne() {
    namespace net = boost::asio;
    boost::system::error_code ec;
    net::ip::tcp::socket c(io_);
    acceptor_.accept(c, ec);
    accepted_ = true;
    if (ec) return;
    std::string in;
    char buf[4096];
    // Read the head and a body of the announced length, then answer.
    for (;;) {
      size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t cl = in.find("Content-Length: ");
        // The number starts 16 characters on, past "Content-Length: ". With the blank line at
        // offset 150 and a length of 16, the request is complete at 150 + 4 + 16 = 170 bytes.
        size_t want = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
        if (in.size() >= end + 4 + want) break;
      }
      size_t n = c.read_some(net::buffer(buf), ec);
      if (ec) break;
      in.append(buf, n);
    }
    net::write(c, net::buffer(reply_), ec);
    // Closes only the sending side, which marks the end of the reply, then reads until the client
    // closes. Closing outright with input unread could reset the connection and lose the reply.
    c.shutdown(net::ip::tcp::socket::shutdown_send, ec);
    while (!ec) c.read_some(net::buffer(buf), ec);
  }

  boost::asio::io_context io_;
  // Built from io_, which must therefore be declared first.
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::string reply_;
  int port_ = 0;
  std::atomic<bool> accepted_{false};
  // Started at the end of the constructor, when the members that serveOne uses are ready.
  std::thread thread_;
};

// A complete final head makes an answer even if the body breaks off: 201 announces 10 bytes, sends
// 3, and yields "abc". A 307 with a Location is not final, so the refused connection to its target
// is the result; a 304 without one is final.
TEST(ImportClient, AnswerWithCutBodyCountsRedirectToNowhereDoesNot) {
  struct Case {
    std::string reply;
    bool ok;
    long status;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", true, 200, "hi"},
      {"HTTP/1.1 201 Created\r\nContent-Length: 10\r\n\r\nabc", true, 201, "abc"},
      {"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, 500, "hello"},
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: "
       "0\r\n\r\n",
       false, 0, ""},
      {"HTTP/1.1 304 Not Modified\r\n\r\n", true, 304, ""},
      {"HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\nhi", false, 0, ""},  // no reply could carry it
      {"", false, 0, ""},
      {"garbage\r\n\r\n", false, 0, ""},
  };
  for (const auto& c : cases) {
    // Each case needs a new server, as one accepts a single connection. The client is declared
    // after it and so is destroyed first, closing the connection that the server's thread may
    // still be reading.
    RawServer server(c.reply);
    ImportClient client(2s);
    auto a =
        client.post(server.url(), {"Content-Type: application/x-ndjson"}, "{\"barcode\":\"1\"}\n");
    ASSERT_EQ(a.ok(), c.ok) << c.reply << (a.ok() ? "" : a.error().message);
    if (!c.ok) continue;
    EXPECT_EQ(a->status, c.status) << c.reply;
    EXPECT_EQ(a->body, c.body) << c.reply;
  }
}

}  // namespace
}  // namespace norvu
