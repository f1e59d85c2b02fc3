// Serving one connection. Requests are read whole (headers, then the body, up to the screen's
// limit: a pasted barcode list can be tens of megabytes), then handed to the root handler with a
// reply writer that holds back the head until the first body bytes must go out. That lets a short
// reply carry Content-Length, and lets a long one (a download) stream in chunks from a small
// buffer. There are no time limits: the console keeps its connection open between its polls.
#include "http/connection.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <optional>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/reply.h"
#include "http/request_target.h"
#include "platform/clock.h"

namespace norvu {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr size_t kBufferLimit = 64 * 1024;
constexpr uint32_t kHeaderLimit = 1 << 20;

std::string httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  const std::tm tm = utcTime(now);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

bool containsTokenIgnoreCase(std::string_view value, std::string_view token) {
  std::string v(value);
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return v.find(token) != std::string::npos;
}

// The reply writer of one request. Invariant: until headSent_, nothing of this reply has reached
// the socket and buf_ holds the whole body so far; afterwards buf_ holds what is not yet sent.
class ConnWriter final : public ResponseWriter {
 public:
  ConnWriter(tcp::socket& sock, unsigned version, bool isHead, bool keepAlive)
      : sock_(sock), version_(version), isHead_(isHead), keepAlive_(keepAlive) {}

  Headers& header() override { return headers_; }

  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }

  bool write(std::string_view bytes) override {
    if (failed_ || overflowed_) return false;
    if (status_ == 0) status_ = 200;
    if (!bodyAllowed()) return false;
    if (!headSent_) declared_ = declaredLength();
    if (declared_) {
      uint64_t room = written_ < *declared_ ? *declared_ - written_ : 0;
      if (bytes.size() > room) {
        bytes = bytes.substr(0, room);
        overflowed_ = true;  // more than the handler announced: the excess is dropped
      }
    }
    written_ += bytes.size();
    if (buf_.size() + bytes.size() <= kBufferLimit) {
      buf_.append(bytes);
    } else {
      if (!headSent_) sendHead(false);
      sendBody(buf_, bytes);
      buf_.clear();
    }
    return !failed_ && !overflowed_;
  }

  bool flush() override {
    if (failed_) return false;
    if (!headSent_) sendHead(false);
    sendBody(buf_, {});
    buf_.clear();
    return !failed_;
  }

  // A peek that does not wait: end of stream or an error means the client closed; bytes (a next
  // request sent early) or nothing yet mean it is still there.
  bool clientGone() override {
    if (failed_) return true;
    beast::error_code ec, ignored;
    sock_.non_blocking(true, ec);
    if (ec) return false;
    char byte = 0;
    sock_.receive(net::buffer(&byte, 1), tcp::socket::message_peek, ec);
    sock_.non_blocking(false, ignored);
    if (ec == net::error::would_block || ec == net::error::try_again || !ec) return false;
    failed_ = true;  // nothing more can reach the client
    return true;
  }

  // Completes the reply after the handler returned. True when the connection may carry another
  // request.
  bool finish() {
    if (!headSent_) {
      // The whole reply is known: head and body leave in one write (one packet for a small
      // reply, instead of a head packet the client must wait on before the body).
      sendHead(true);
      std::string_view body =
          (isHead_ || !bodyAllowed()) ? std::string_view() : std::string_view(buf_);
      std::array<net::const_buffer, 2> bufs{net::buffer(head_),
                                            net::buffer(body.data(), body.size())};
      beast::error_code ec;
      net::write(sock_, bufs, ec);
      if (ec) failed_ = true;
      head_.clear();
      buf_.clear();
    }
    sendBody(buf_, {});
    buf_.clear();
    if (chunked_ && !failed_) {
      beast::error_code ec;
      net::write(sock_, http::make_chunk_last(), ec);
      if (ec) failed_ = true;
    }
    if (declared_ && written_ < *declared_ && !isHead_ && bodyAllowed()) keepAlive_ = false;
    return keepAlive_ && !failed_;
  }

 private:
  bool bodyAllowed() const { return status_ >= 200 && status_ != 204 && status_ != 304; }

  std::optional<uint64_t> declaredLength() const {
    if (!headers_.has("Content-Length")) return std::nullopt;
    std::string v = headers_.get("Content-Length");
    uint64_t n = 0;
    if (v.empty() || v.size() > 18) return std::nullopt;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + uint64_t(c - '0');
    }
    return n;
  }

  // Decides the framing and sends the head. `complete`: the handler has returned, so buf_ is the
  // whole body. The head is written out by hand from the handler's fields: a field value may be
  // longer than a header container takes (a redirect to a path with a 70 KB query, say).
  void sendHead(bool complete) {
    if (status_ == 0) status_ = 200;
    headSent_ = true;
    declared_ = declaredLength();
    if (containsTokenIgnoreCase(headers_.get("Connection"), "close")) keepAlive_ = false;
    bool keepHandlerLength = false;  // the handler's Content-Length goes out as it is
    std::optional<uint64_t> length;  // a Content-Length of ours
    if (!bodyAllowed()) {
      keepHandlerLength = !(status_ < 200 || status_ == 204);
    } else if (declared_) {
      // The handler's own length is sent as it is, and the body never goes past it (a length set
      // after the first writes may be shorter than what is buffered).
      keepHandlerLength = true;
      if (written_ > *declared_) {
        buf_.resize(*declared_);
        written_ = *declared_;
        overflowed_ = true;
      }
    } else if (complete) {
      if (!isHead_ || written_ > 0) length = written_;
    } else if (!isHead_) {
      if (version_ >= 11) {
        chunked_ = true;
      } else {
        keepAlive_ = false;  // HTTP/1.0: the end of the body is the end of the connection
      }
    }

    head_ = version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head_ += std::to_string(status_);
    head_ += ' ';
    // A status passed on from a peer may have no phrase of its own; name it by its number.
    const std::string_view reason =
        http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status_)));
    head_ += reason == "<unknown-status>" ? "status code " + std::to_string(status_)
                                          : std::string(reason);
    head_ += "\r\n";
    const auto field = [&](std::string_view name, std::string_view value) {
      head_.append(name).append(": ").append(value).append("\r\n");
    };
    for (const auto& [name, value] : headers_.fields()) {
      // Framing and the connection's fate are the server's to say.
      if (sameFieldName(name, "Transfer-Encoding") || sameFieldName(name, "Connection")) continue;
      if (sameFieldName(name, "Content-Length") && !keepHandlerLength) continue;
      field(name, value);
    }
    if (!headers_.has("Date")) field("Date", httpDate());
    if (length) field("Content-Length", std::to_string(*length));
    if (chunked_) field("Transfer-Encoding", "chunked");
    if (version_ >= 11 && !keepAlive_) field("Connection", "close");
    if (version_ < 11 && keepAlive_) field("Connection", "keep-alive");
    head_ += "\r\n";
    if (complete) return;  // finish() sends it together with the body
    beast::error_code ec;
    net::write(sock_, net::buffer(head_), ec);
    head_.clear();
    if (ec) failed_ = true;
  }

  void sendBody(std::string_view a, std::string_view b) {
    if (failed_ || isHead_ || !bodyAllowed() || (a.empty() && b.empty())) return;
    std::array<net::const_buffer, 2> bufs{net::buffer(a.data(), a.size()),
                                          net::buffer(b.data(), b.size())};
    beast::error_code ec;
    if (chunked_) {
      net::write(sock_, http::make_chunk(bufs), ec);
    } else {
      net::write(sock_, bufs, ec);
    }
    if (ec) failed_ = true;
  }

  tcp::socket& sock_;
  const unsigned version_;
  const bool isHead_;
  bool keepAlive_;
  Headers headers_;
  int status_ = 0;
  bool headSent_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  bool overflowed_ = false;
  std::optional<uint64_t> declared_;
  uint64_t written_ = 0;  // body bytes accepted from the handler
  std::string buf_;
  std::string head_;  // the serialised head, while it waits to go out with a complete body
};

// A reply the server makes itself to a request it cannot hand on; the connection closes after it.
void replyAndClose(tcp::socket& sock, unsigned version,
                   const std::function<void(ResponseWriter&)>& reply) {
  ConnWriter w(sock, version < 10 ? 11 : version, false, false);
  reply(w);
  w.finish();
}

void replyAndClose(tcp::socket& sock, unsigned version, int status, std::string_view text) {
  replyAndClose(sock, version, [&](ResponseWriter& w) { plainError(w, status, text); });
}

// A body too long to take: the refusal goes out, then what the client still sends is read into a
// small buffer and dropped (up to a bound), because closing a socket with unread bytes resets the
// connection, and a client still sending would then lose the refusal before reading it.
void refuseTooLarge(tcp::socket& sock, unsigned version, const RequestScreen& screen) {
  constexpr uint64_t kDropLimit = uint64_t{1} << 30;
  replyAndClose(sock, version, [&](ResponseWriter& w) {
    if (screen.tooLarge) {
      screen.tooLarge(w);
    } else {
      plainError(w, 413, "413 Request Entity Too Large");
    }
  });
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 16 * 1024> scratch;
  for (uint64_t dropped = 0; !ec && dropped < kDropLimit;)
    dropped += sock.read_some(net::buffer(scratch), ec);
}

// Marks the wait for a request head, ended whichever way reading it ends.
class WaitMark {
 public:
  explicit WaitMark(const std::function<void(bool)>& waiting) : waiting_(waiting) {
    if (waiting_) waiting_(true);
  }
  ~WaitMark() { end(); }
  void end() {
    if (waiting_ && !ended_) waiting_(false);
    ended_ = true;
  }

 private:
  const std::function<void(bool)>& waiting_;
  bool ended_ = false;
};

// A request body kept as a string that grows with the bytes that actually arrive. Beast's own
// string body reserves whatever Content-Length announces before a byte is read, so one request
// announcing a petabyte would make the allocation throw before any data came.
struct GrowingStringBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      const std::size_t n = net::buffer_size(buffers);
      const std::size_t old = body_.size();
      body_.resize(old + n);  // geometric growth: appends stay amortised O(1) per byte
      ec = {};
      return net::buffer_copy(net::buffer(body_.data() + old, n), buffers);
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = http::request_parser<GrowingStringBody>;

// Status and text for a request that failed to read, or 0 when the client just went away.
std::pair<int, std::string_view> readFailure(const beast::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == net::error::eof || ec == net::error::connection_reset ||
      ec == net::error::broken_pipe || ec == net::error::operation_aborted)
    return {0, ""};
  if (ec == http::error::header_limit) return {431, "431 Request Header Fields Too Large"};
  return {400, "400 Bad Request"};
}

// Checks what HTTP/1.1 itself demands of a request head. Returns 0 when it may be served.
std::pair<int, std::string_view> headFailure(const RequestParser& p) {
  const auto& m = p.get();
  if (m.version() / 10 != 1) return {505, "505 HTTP Version Not Supported"};
  size_t hosts = m.count(http::field::host);
  if (hosts > 1) return {400, "too many Host headers"};
  if (hosts == 0 && m.version() >= 11) return {400, "missing required Host header"};
  // With a transfer coding other than chunked last, where the body ends cannot be told.
  if (m.count(http::field::transfer_encoding) > 0 && !p.chunked()) return {400, "400 Bad Request"};
  return {0, ""};
}

bool expectsContinue(const RequestParser& p) {
  const auto& m = p.get();
  return m.version() >= 11 && containsTokenIgnoreCase(m[http::field::expect], "100-continue");
}

// The request without its body, which is read later.
Request requestHead(const http::request<GrowingStringBody>& m, RequestTarget&& target) {
  Request r;
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  r.path = std::move(target.path);
  r.rawQuery = std::move(target.rawQuery);
  for (const auto& f : m) r.headers.add(f.name_string(), f.value());
  return r;
}

// Reads one whole request. Nullopt when the connection is over (after a reply of its own if the
// request was malformed or refused by the screen).
std::optional<Request> readRequest(tcp::socket& sock, beast::flat_buffer& buf, bool& keepAlive,
                                   unsigned& version, const RequestScreen& screen,
                                   const std::function<void(bool)>& waiting) {
  RequestParser p;
  p.header_limit(kHeaderLimit);
  // Not boost::none: this Beast compares a Content-Length against an empty limit as exceeding it.
  // The screen's limit applies once the head has passed its check (a foreign page's request is
  // refused as such, however long a body it announces).
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::error_code ec;
  WaitMark wait(waiting);
  http::read_header(sock, buf, p, ec);
  wait.end();
  if (ec) {
    auto [status, text] = readFailure(ec);
    if (status != 0) replyAndClose(sock, 11, status, text);
    return std::nullopt;
  }
  version = p.get().version();
  if (auto [status, text] = headFailure(p); status != 0) {
    replyAndClose(sock, version, status, text);
    return std::nullopt;
  }
  auto target = parseRequestTarget(p.get().target());
  if (!target.ok()) {
    replyAndClose(sock, version, 400, "400 Bad Request: " + target.error().message);
    return std::nullopt;
  }
  Request r = requestHead(p.get(), std::move(*target));
  if (screen.checkHead) {
    if (auto [status, text] = screen.checkHead(r); status != 0) {
      replyAndClose(sock, version, status, text);
      return std::nullopt;
    }
  }
  if (p.content_length() && *p.content_length() > screen.maxBody) {
    refuseTooLarge(sock, version, screen);
    return std::nullopt;
  }
  p.body_limit(screen.maxBody);  // a chunked body is counted as it comes
  if (expectsContinue(p) && !p.is_done()) {
    net::write(sock, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
    if (ec) return std::nullopt;
  }
  if (!p.is_done()) http::read(sock, buf, p, ec);
  if (ec == http::error::body_limit) {
    refuseTooLarge(sock, version, screen);
    return std::nullopt;
  }
  if (ec) {
    auto [status, text] = readFailure(ec);
    if (status != 0) replyAndClose(sock, version, status, text);
    return std::nullopt;
  }
  keepAlive = p.get().keep_alive();
  r.body = std::move(p.get().body());
  return r;
}

// Runs the handler; false when it failed (already logged).
bool runHandler(const Handler& root, ConnWriter& w, const Request& r, const LogFn& log,
                const std::string& remote) {
  try {
    root(w, r);
    return true;
  } catch (const std::exception& e) {
    log("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    log("http: panic serving " + remote + ": unknown exception");
  }
  return false;
}

}  // namespace

std::string endpointText(const tcp::endpoint& ep) {
  const auto& a = ep.address();
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

void serveConnection(tcp::socket sock, const Handler& root, const LogFn& log,
                     const RequestScreen& screen, const std::function<void(bool)>& waiting) {
  beast::error_code ec;
  const std::string remote = endpointText(sock.remote_endpoint(ec));
  beast::flat_buffer buf;
  // Reading or replying can fail too (memory for a huge body, say): only this connection may pay
  // for that, never the process.
  try {
    while (true) {
      bool keepAlive = false;
      unsigned version = 11;
      std::optional<Request> req = readRequest(sock, buf, keepAlive, version, screen, waiting);
      if (!req) break;
      ConnWriter w(sock, version, req->method == "HEAD", keepAlive);
      if (!runHandler(root, w, *req, log, remote)) break;  // no reply: the connection just closes
      if (!w.finish()) break;
    }
  } catch (const std::exception& e) {
    log("http: panic serving " + remote + ": " + e.what());
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

}  // namespace norvu
