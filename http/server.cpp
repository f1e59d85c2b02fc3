// The local HTTP server: a listening socket, an accept loop, and a thread per connection. The
// accept loop runs on an io_context so that close() can stop it from another thread; connections
// are served with blocking calls on their own detached threads, which share ownership of the
// io_context and the handler so that neither can go away under them.
#include "http/server.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/host_port.h"
#include "base/mutex.h"
#include "http/connection.h"
#include "platform/net.h"

namespace norvu {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

std::optional<unsigned short> parsePort(std::string_view p) {
  if (p.empty()) return 0;  // any free port
  if (p.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<unsigned short>(v);
}

// The address to bind: an IP literal as is, a name through the resolver (IPv4 preferred, as
// "localhost" should mean 127.0.0.1), and no host as every address.
Result<net::ip::address> resolveHost(net::io_context& ioc, const std::string& host) {
  if (host.empty()) return net::ip::address(net::ip::address_v6::any());
  error_code ec;
  net::ip::address a = net::ip::make_address(host, ec);
  if (!ec) return a;
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, "", ec);
  if (ec || results.empty())
    return Error{"listen tcp: lookup " + host + ": no such host", ec.value()};
  for (const auto& r : results)
    if (r.endpoint().address().is_v4()) return r.endpoint().address();
  return results.begin()->endpoint().address();
}

Status openAcceptor(tcp::acceptor& acc, const tcp::endpoint& ep, bool dualStack) {
  error_code ec;
  acc.open(ep.protocol(), ec);
  if (ec) return Error{"socket: " + ec.message(), ec.value()};
  if (dualStack) acc.set_option(net::ip::v6_only(false), ec);
  prepareListenSocket(static_cast<std::uintptr_t>(acc.native_handle()));  // see platform/net.h
  acc.bind(ep, ec);
  if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acc.close(ignored);
    return Error{"bind: " + ec.message(), ec.value()};
  }
  return {};
}

// Errors of accept() that pass: too many open files, short of memory, a connection that died in
// the queue. Serving retries them after a pause instead of ending.
bool isTemporary(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted ||
         ec == net::error::try_again || ec == net::error::interrupted ||
         isSystemOutOfFiles(ec.value());
}

bool isOutOfDescriptors(const error_code& ec) {
  return ec == net::error::no_descriptors || isSystemOutOfFiles(ec.value());
}

// The connections waiting for their next request (idle keep-alive connections, and new ones whose
// first request has not come), in the order they began to wait. A thread serving a connection
// takes it out before closing the socket, so a descriptor listed here is always still its own.
class IdleConnections {
 public:
  using Native = tcp::socket::native_handle_type;

  uint64_t add(Native fd) {
    MutexLock lock(&mu_);
    waiting_.emplace(next_, fd);
    return next_++;
  }

  void remove(uint64_t key) {
    MutexLock lock(&mu_);
    waiting_.erase(key);
  }

  // Shuts down the connection that has waited longest; its thread then ends and frees the
  // descriptor. False when no connection waits.
  bool shedOldest() {
    MutexLock lock(&mu_);
    if (waiting_.empty()) return false;
    shutdownSocket(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    return true;
  }

 private:
  Mutex mu_;
  std::map<uint64_t, Native> waiting_ ABSL_GUARDED_BY(mu_);
  uint64_t next_ ABSL_GUARDED_BY(mu_) = 0;
};

struct ServeShared {
  Handler root;
  LogFn log;
  RequestScreen screen;
  IdleConnections idle;
};

class TcpListener final : public Listener {
 public:
  TcpListener(std::shared_ptr<net::io_context> ioc, tcp::acceptor acc)
      : ioc_(std::move(ioc)), acceptor_(std::move(acc)), retryTimer_(*ioc_) {}

  std::string boundAddress() const override {
    error_code ec;
    return endpointText(acceptor_.local_endpoint(ec));
  }

  Error serve(Handler root, LogFn log, RequestScreen screen) override {
    shared_ = std::make_shared<ServeShared>();
    shared_->root = std::move(root);
    shared_->log = std::move(log);
    shared_->screen = std::move(screen);
    acceptNext();
    ioc_->run();
    return result_.value_or(Error{"accept: serving ended"});
  }

  void close() override {
    net::post(*ioc_, [this] {
      error_code ec;
      retryTimer_.cancel();
      acceptor_.close(ec);
    });
  }

 private:
  void acceptNext() {
    acceptor_.async_accept(
        [this](error_code ec, tcp::socket sock) { onAccept(ec, std::move(sock)); });
  }

  void onAccept(const error_code& ec, tcp::socket sock) {
    if (!ec) {
      retryDelay_ = std::chrono::milliseconds(0);
      spawn(std::move(sock));
      return acceptNext();
    }
    // Out of descriptors with connections idling: closing the one idle longest makes room, so a
    // pile of idle connections cannot keep the console's own requests out.
    if (isOutOfDescriptors(ec) && shared_->idle.shedOldest()) return retrySoon();
    if (ec != net::error::operation_aborted && isTemporary(ec)) return retryLater(ec);
    result_ = Error{"accept tcp " + boundAddress() + ": " + ec.message(), ec.value()};
  }

  // Gives the thread of the connection just shed a moment to close it.
  void retrySoon() {
    retryTimer_.expires_after(std::chrono::milliseconds(1));
    retryTimer_.async_wait([this](const error_code& waitEc) {
      if (waitEc) {
        result_ = Error{"accept tcp " + boundAddress() + ": " + waitEc.message(), waitEc.value()};
        return;
      }
      acceptNext();
    });
  }

  void retryLater(const error_code& ec) {
    using std::chrono::milliseconds;
    retryDelay_ =
        retryDelay_.count() == 0 ? milliseconds(5) : std::min(retryDelay_ * 2, milliseconds(1000));
    shared_->log("http: Accept error: " + ec.message() + "; retrying in " +
                 std::to_string(retryDelay_.count()) + "ms");
    retryTimer_.expires_after(retryDelay_);
    retryTimer_.async_wait([this](const error_code& waitEc) {
      if (waitEc) {
        result_ = Error{"accept tcp " + boundAddress() + ": " + waitEc.message(), waitEc.value()};
        return;
      }
      acceptNext();
    });
  }

  void spawn(tcp::socket sock) {
    error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    sock.set_option(net::socket_base::keep_alive(true), ignored);
    auto shared = shared_;
    auto ioc = ioc_;  // the socket belongs to it: keep it alive as long as the connection
    auto conn = std::make_shared<tcp::socket>(std::move(sock));
    try {
      std::thread([conn, shared, ioc]() mutable {
        const IdleConnections::Native fd = conn->native_handle();
        uint64_t key = 0;
        const std::function<void(bool)> waiting = [&](bool begins) {
          if (begins) {
            key = shared->idle.add(fd);
          } else {
            shared->idle.remove(key);
          }
        };
        serveConnection(std::move(*conn), shared->root, shared->log, shared->screen, waiting);
        conn.reset();  // the socket before the io_context it belongs to
        ioc.reset();
      }).detach();
    } catch (const std::system_error& e) {
      shared_->log(std::string("http: cannot start connection thread: ") + e.what());
      conn->close(ignored);
    }
  }

  std::shared_ptr<net::io_context> ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retryTimer_;
  std::shared_ptr<ServeShared> shared_;
  std::chrono::milliseconds retryDelay_{0};
  std::optional<Error> result_;
};

}  // namespace

namespace {
Result<std::unique_ptr<Listener>> listenOn(const std::string& addr);
}

// The I/O context and the acceptor need descriptors of their own (epoll, eventfd); running out of
// them is a listen failure like any other, not a crash.
Result<std::unique_ptr<Listener>> Listener::listen(const std::string& addr) {
  try {
    return listenOn(addr);
  } catch (const std::exception& e) {
    return Error{"listen tcp " + addr + ": " + e.what()};
  }
}

namespace {
Result<std::unique_ptr<Listener>> listenOn(const std::string& addr) {
  auto hp = splitHostPort(addr);
  if (!hp.ok()) return Error{"listen tcp: address " + addr + ": " + hp.error().message};
  std::optional<unsigned short> port = parsePort(hp->port);
  if (!port) return Error{"listen tcp: address " + addr + ": invalid port"};
  auto ioc = std::make_shared<net::io_context>(1);
  Result<net::ip::address> host = resolveHost(*ioc, hp->host);
  if (!host) return host.error();
  tcp::acceptor acc(*ioc);
  tcp::endpoint ep(*host, *port);
  Status st = openAcceptor(acc, ep, hp->host.empty());
  if (!st.ok() && hp->host.empty()) {
    // No IPv6 on this machine: every IPv4 address instead.
    ep = tcp::endpoint(net::ip::address_v4::any(), *port);
    st = openAcceptor(acc, ep, false);
  }
  if (!st.ok()) return Error{"listen tcp " + addr + ": " + st.error().message, st.error().sysErrno};
  return std::unique_ptr<Listener>(new TcpListener(std::move(ioc), std::move(acc)));
}

}  // namespace

}  // namespace norvu
