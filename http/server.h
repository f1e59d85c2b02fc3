// The local HTTP/1.1 server: synchronous, one thread per connection, keep-alive, no time limits.
// Any method token is accepted and reaches the handler. A failure escaping a handler is logged,
// that connection is closed, and serving goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "http/http.h"

namespace norvu {

using LogFn = std::function<void(const std::string&)>;

// What the server checks of a request before it reads a byte of its body.
struct RequestScreen {
  // Given the request head (no body yet): a status other than 0 refuses the request, answered
  // with the text as plain text; the connection then closes without reading the body.
  std::function<std::pair<int, std::string>(const Request& head)> checkHead;
  // The largest body read into memory. A longer one is refused with 413 by `tooLarge`, and what
  // the client still sends is read and dropped, never kept.
  uint64_t maxBody = std::numeric_limits<uint64_t>::max();
  std::function<void(ResponseWriter&)> tooLarge;
};

class Listener {
 public:
  // Listens on TCP at "host:port" (an IPv6 host in brackets; an empty host means every address).
  // The port must not be shared with another socket (no address reuse), so a taken port fails.
  static Result<std::unique_ptr<Listener>> listen(const std::string& addr);
  virtual ~Listener() = default;
  // The bound address as host:port, an IPv6 host in brackets ("127.0.0.1:8765").
  virtual std::string boundAddress() const = 0;
  // Accepts connections and serves each on a thread of its own until accepting fails; returns
  // that failure. Never returns in normal operation. When accepting fails for want of
  // descriptors, the connection that has waited longest for its next request is closed to free
  // one, so that the console keeps being answered.
  virtual Error serve(Handler root, LogFn log, RequestScreen screen = {}) = 0;
  // Makes serve() return (tests and tools).
  virtual void close() = 0;
};

}  // namespace norvu
