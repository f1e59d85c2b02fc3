// The local HTTP/1.1 server: synchronous, one thread per connection, keep-alive, no time limits.
// Any method token is accepted and reaches the handler. A failure escaping a handler is logged,
// that connection is closed, and serving goes on.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/http.h"
#include "base/error.h"

namespace norvu {

using LogFn = std::function<void(const std::string&)>;

class Listener {
 public:
  // Listens on TCP at "host:port" (an IPv6 host in brackets; an empty host means every address).
  // The port must not be shared with another socket (no address reuse), so a taken port fails.
  static Result<std::unique_ptr<Listener>> listen(const std::string& addr);
  virtual ~Listener() = default;
  // The bound address as host:port, an IPv6 host in brackets ("127.0.0.1:8765").
  virtual std::string boundAddress() const = 0;
  // Accepts connections and serves each on a thread of its own until accepting fails; returns
  // that failure. Never returns in normal operation.
  virtual Error serve(Handler root, LogFn log) = 0;
  // Makes serve() return (tests and tools).
  virtual void close() = 0;
};

}  // namespace norvu
