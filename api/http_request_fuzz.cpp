// Raw bytes from a client through the local server's connection loop and the real route table,
// over a socket pair: request parsing (head, body, chunked framing, pipelining), the target
// parser, the local-console guard, the path redirect and every handler's request decoding. The
// collector is held "running" so that a start request that happens to decode cannot launch a
// job, and it has no products file, so nothing touches the disk or the network.
//
// Whatever comes in, the loop must end when the client stops sending, and what goes back must be
// HTTP responses.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/routes.h"
#include "http/connection.h"
#include "job/collector.h"

namespace norvu {
// Lets the routes see a running job without one.
struct CollectorPeer {
  static void lookBusy(Collector& c) { c.running_.store(1); }
};
}  // namespace norvu

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "http_request_fuzz: %s\n", what);
  std::abort();
}

norvu::Collector& idleLookingBusyCollector() {
  static norvu::Collector* c = [] {
    auto* col = new norvu::Collector();
    norvu::CollectorPeer::lookBusy(*col);
    return col;
  }();
  return *c;
}

// The client side: sends the bytes, half-closes, then reads every reply until the server closes.
void client(int fd, std::string_view bytes, std::string& replies) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server closed early (a malformed request)
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    replies.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static boost::asio::io_context ioc;
  static const norvu::Handler root =
      norvu::buildRoutes(idleLookingBusyCollector(), [](const std::string&) {});
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::string replies;
  std::thread peer(client, fds[0], std::string_view(reinterpret_cast<const char*>(data), size),
                   std::ref(replies));
  boost::asio::ip::tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.assign(boost::asio::ip::tcp::v4(), fds[1], ec);
  if (ec) {
    ::close(fds[1]);
  } else {
    norvu::serveConnection(std::move(sock), root, [](const std::string&) {});
  }
  peer.join();
  ::close(fds[0]);
  check(replies.empty() || replies.rfind("HTTP/1.", 0) == 0,
        "the server sent something that is not a response");
  return 0;
}
