/*
 * Splits address text by its punctuation alone; whether the port is a number is not checked. The
 * lenient reader tries the strict one first and interprets the text itself only when that fails.
 */
#include "base/host_port.h"

#include <utility>

namespace norvu {

Result<HostPort> splitHostPort(std::string_view addr) {
  const auto bad = [](const char* reason) {
    return Error{.message = reason, .kind = ErrorKind::BadInput};
  };
  std::string_view host, port;
  if (!addr.empty() && addr[0] == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos) return bad("missing ']' in address");
    if (end + 1 >= addr.size() || addr[end + 1] != ':') return bad("missing port in address");
    // For "[::1]:80" end is 4: the host is the 3 characters from 1, the port starts at 6.
    host = addr.substr(1, end - 1);
    port = addr.substr(end + 2);
  } else {
    // Splits at the last colon, so a bare "::1" leaves a colon in the host and is refused below.
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
  }
  if (host.find_first_of("[]") != std::string_view::npos ||
      port.find_first_of("[]") != std::string_view::npos)
    return bad("unexpected bracket in address");
  return HostPort{std::string(host), std::string(port)};
}

HostPort splitOptionalPort(std::string_view s) {
  if (auto hp = splitHostPort(s); hp.ok()) return std::move(*hp);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']')
    return {std::string(s.substr(1, s.size() - 2)), ""};
  return {std::string(s), ""};
}

}  // namespace norvu
