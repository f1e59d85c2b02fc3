// A raw HTTP client for the server tests: it sends request bytes exactly as written (lower-case
// methods, missing Host, odd targets) and parses what comes back, keeping the framing visible.
#pragma once

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/server.h"
#include "testing/test_server.h"

namespace norvu::httptest {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

using testing::TestServer;

class RawClient {
 public:
  explicit RawClient(unsigned short port) : sock_(ioc_) {
    sock_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }
  void send(std::string_view bytes) {
    boost::asio::write(sock_, boost::asio::buffer(bytes.data(), bytes.size()));
  }
  // The next response; `ec` is set when none came (the server closed the connection).
  http::response<http::string_body> read(boost::system::error_code& ec, bool forHead = false) {
    http::response_parser<http::string_body> p;
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    p.skip(forHead);
    http::read(sock_, buf_, p, ec);
    return p.release();
  }
  http::response<http::string_body> read(bool forHead = false) {
    boost::system::error_code ec;
    auto res = read(ec, forHead);
    if (ec) throw boost::system::system_error(ec);
    return res;
  }
  // Whether the server has closed its side (EOF on the next read).
  bool closedByServer() {
    char c;
    boost::system::error_code ec;
    sock_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }
  tcp::socket& socket() { return sock_; }

 private:
  boost::asio::io_context ioc_;
  tcp::socket sock_;
  boost::beast::flat_buffer buf_;
};

// One request on a connection of its own.
inline http::response<http::string_body> roundTrip(unsigned short port, std::string_view request,
                                                   bool forHead = false) {
  RawClient c(port);
  c.send(request);
  return c.read(forHead);
}

}  // namespace norvu::httptest
