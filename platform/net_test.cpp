// What waitForSockets reports, on real loopback sockets: the job's lookup loop hands exactly this
// to libcurl, so a socket reported idle that is ready (or a refused connection reported as nothing)
// stalls a lookup until its 25-second limit.
#include "platform/net.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <vector>

namespace norvu {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::uintptr_t handleOf(tcp::socket& s) { return static_cast<std::uintptr_t>(s.native_handle()); }

TEST(WaitForSockets, ReportsWhatEachSocketIsReadyFor) {
  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io), server(io);
  client.connect(listener.local_endpoint());
  listener.accept(server);

  // Connected, nothing sent: writable, not readable; waiting only to read times out.
  std::vector<SocketWait> waits{{.socket = handleOf(client), .wantRead = true, .wantWrite = true}};
  EXPECT_EQ(waitForSockets(waits, 1000), 1);
  EXPECT_TRUE(waits[0].writable);
  EXPECT_FALSE(waits[0].readable);
  waits[0].wantWrite = false;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForSockets(waits, 100), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));

  // Once the peer sends, readable.
  asio::write(server, asio::buffer("x", 1));
  EXPECT_EQ(waitForSockets(waits, 1000), 1);
  EXPECT_TRUE(waits[0].readable);
}

// A connection attempt nobody accepts must come back as ready (failed, or writable with the error
// pending), not as a timeout: libcurl learns of the refusal only from that.
TEST(WaitForSockets, ReportsARefusedConnectionAttempt) {
  asio::io_context io;
  tcp::endpoint closed;
  {
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed = probe.local_endpoint();
  }
  tcp::socket s(io);
  s.open(tcp::v4());
  s.non_blocking(true);
  boost::system::error_code ec;
  s.connect(closed, ec);
  if (ec != asio::error::would_block && ec != asio::error::in_progress) {
    GTEST_SKIP() << "the system refused at once: " << ec.message();
  }
  std::vector<SocketWait> waits{{.socket = handleOf(s), .wantWrite = true}};
  EXPECT_EQ(waitForSockets(waits, 5000), 1);
  EXPECT_TRUE(waits[0].failed || waits[0].writable);
}

TEST(WaitForSockets, WithoutSocketsOnlyWaits) {
  std::vector<SocketWait> none;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForSockets(none, 50), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45));
}

}  // namespace
}  // namespace norvu
