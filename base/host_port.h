// Host and port of an address text, the one reading of "host:port" for the listen address and the
// proxy variables alike.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvu {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port" / "[v6]:port" (either part may be empty). When the text is not of that form,
// an Error (BadInput) with the reason: "missing port in address", "too many colons in address",
// ... (the wording of the listen errors the program prints at start-up).
Result<HostPort> splitHostPort(std::string_view addr);

// Reads a host with an optional port: "host", "host:port", "[v6]" or "[v6]:port". Text of no
// such form is all host, with no port.
HostPort splitOptionalPort(std::string_view s);

}  // namespace norvu
