// The local-console guard: Host must be a literal or "localhost"; the endpoints that change state
// refuse requests that a browser marks as coming from another site.
#include "http/local_guard.h"

#include <boost/asio/ip/address_v6.hpp>

#include "http/path_clean.h"

namespace norvu {

namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Dotted-decimal IPv4: four parts 0..255, no leading zeros (which some resolvers read as octal).
bool isIPv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    size_t dot = s.find('.');
    std::string_view num = part < 3 ? s.substr(0, dot) : s;
    if (part < 3 && dot == std::string_view::npos) return false;
    // The three-digit limit comes before std::stoi, so the conversion sees at most 999 and cannot
    // throw. A fifth part fails here too: "1.2.3.4.5" leaves "4.5" as the last part, which is not
    // all digits.
    if (!isDigits(num) || num.size() > 3 || (num.size() > 1 && num[0] == '0')) return false;
    if (std::stoi(std::string(num)) > 255) return false;
    if (part < 3) s.remove_prefix(dot + 1);
  }
  return true;
}

bool isIPv6(std::string_view s) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(s), ec);
  return !ec;
}

// Folds only `a`, so `b` must be given in lower case.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool isStateChangingPath(std::string_view path) {
  // Cleaned first, so that "/api//./start" is compared as "/api/start".
  std::string p = cleanPath(path);
  return p == "/api/start" || p == "/api/import" || p == "/api/stop";
}

bool crossSite(const Request& r) {
  if (r.headers.has("Origin") && r.headers.get("Origin") != "http://" + r.headers.get("Host"))
    return true;
  if (r.headers.has("Sec-Fetch-Site")) {
    std::string site = r.headers.get("Sec-Fetch-Site");
    if (site != "same-origin" && site != "none") return true;
  }
  return false;
}

}  // namespace

bool isLocalHostValue(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !isDigits(rest.substr(1)))) return false;
    return isIPv6(host.substr(1, close - 1));
  }
  // The last colon splits off the port. A bare "::1" leaves ":" as the name, which matches neither
  // form, so IPv6 needs its brackets.
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!isDigits(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  return equalsIgnoreCase(name, "localhost") || isIPv4(name);
}

GuardVerdict checkLocalRequest(const Request& r) {
  // Host is checked first because crossSite measures Origin against it: a page under a rebound
  // name sends that name in both, and they would match.
  if (r.headers.has("Host") && !isLocalHostValue(r.headers.get("Host"))) return {403, "forbidden"};
  if (isStateChangingPath(r.path) && crossSite(r)) return {403, "forbidden"};
  return {};
}

}  // namespace norvu
