// Proxy choice for lookup requests; see proxy_env.h for the rules. Addresses are compared in
// 16-byte form (IPv4 as ::ffff:a.b.c.d), so an IPv4 entry and an IPv4 host always meet.
#include "client/proxy_env.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/host_port.h"
#include "platform/net.h"

namespace norvu {
namespace {

using IP = std::array<unsigned char, 16>;

std::string envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

// Changes A to Z only and leaves other bytes alone, so the result does not depend on the locale.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimASCII(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<IP> parseIP(const std::string& s) { return parseIPAddress(s); }

// An IPv4 address sits in bytes 12 to 15 behind this fixed 12-byte prefix.
bool isV4(const IP& ip) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), kPrefix, 12) == 0;
}

bool isLoopback(const IP& ip) {
  if (isV4(ip)) return ip[12] == 127;
  IP one{};
  one[15] = 1;
  return ip == one;
}

// True when the NO_PROXY entry `entry` (trimmed, lower case, non-empty) covers host:port.
bool entryMatches(std::string_view entry, const std::string& host, const std::string& port,
                  const std::optional<IP>& hostIP) {
  if (entry == "*") return true;
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    const std::optional<IP> net = parseIP(std::string(entry.substr(0, slash)));
    const std::string bitsText(entry.substr(slash + 1));
    char* end = nullptr;
    const long bits = std::strtol(bitsText.c_str(), &end, 10);
    if (!net || bitsText.empty() || *end != '\0') return false;
    const long total = isV4(*net) ? 96 + bits : bits;
    // The limit of 128 also catches IPv4 lengths above 32, as 96 + 33 is 129. A host given by name
    // has no address here and is not resolved, so no block covers it.
    if (bits < 0 || total > 128 || !hostIP) return false;
    for (long i = 0; i < total; ++i) {
      // Bits run from the most significant down: bit 9 is mask 0x40 of byte 1.
      const int mask = 0x80 >> (i % 8);
      if (((*net)[i / 8] & mask) != ((*hostIP)[i / 8] & mask)) return false;
    }
    return true;
  }
  HostPort e = splitOptionalPort(entry);
  std::string eHost = std::move(e.host), ePort = std::move(e.port);
  if (eHost.empty()) return false;
  if (const std::optional<IP> ip = parseIP(eHost)) {
    // Addresses are compared as bytes, so different spellings of one IPv6 address are equal. An
    // address entry returns here and never reaches the suffix match below.
    return hostIP && *ip == *hostIP && (ePort.empty() || ePort == port);
  }
  if (!ePort.empty() && ePort != port) return false;
  // "*.a.b" and ".a.b" match subdomains only; "a.b" also matches a.b itself.
  if (eHost.rfind("*.", 0) == 0) eHost = eHost.substr(1);
  const bool matchSelf = eHost.front() != '.';
  if (matchSelf) {
    if (host == eHost) return true;
    // The added dot makes the suffix match start at a label: "ample.com" becomes ".ample.com",
    // which does not end "central-library.example.com".
    eHost = "." + eHost;
  }
  // The strict size test keeps the subtraction from wrapping and asks for at least one character
  // before the dot.
  return host.size() > eHost.size() &&
         host.compare(host.size() - eHost.size(), eHost.size(), eHost) == 0;
}

bool useProxy(const std::string& noProxy, const std::string& host, const std::string& port) {
  if (host == "localhost") return false;
  const std::optional<IP> ip = parseIP(host);
  if (ip && isLoopback(*ip)) return false;
  std::string_view rest = noProxy;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string entry = lowerASCII(trimASCII(rest.substr(0, comma)));
    // Without the npos case, `comma + 1` would wrap to 0 and the last entry would be read again
    // forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!entry.empty() && entryMatches(entry, host, port, ip)) return false;
  }
  return true;
}

}  // namespace

ProxyEnv proxyEnvFromEnvironment() {
  ProxyEnv env{envAny("HTTP_PROXY", "http_proxy"), envAny("HTTPS_PROXY", "https_proxy"),
               envAny("NO_PROXY", "no_proxy")};
  // NO_PROXY has no say in this: set alone, it still leaves the choice to the system's settings,
  // and proxyChoiceForURL then does not consult it.
  env.systemSettings = env.httpProxy.empty() && env.httpsProxy.empty();
  return env;
}

// Returns at the first rule that settles the choice, with the reason in the second field for
// proxyLogLine. The system's settings and the variables are separate branches: the first returns
// before NO_PROXY is looked at.
ProxyChoice proxyChoiceForURL(const ProxyEnv& env, std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {"", "不是网址"};
  const std::string scheme = lowerASCII(url.substr(0, sep));
  const char* const var = scheme == "http" ? "HTTP_PROXY" : "HTTPS_PROXY";
  std::string proxy = scheme == "http" ? env.httpProxy : scheme == "https" ? env.httpsProxy : "";
  if (proxy.empty() && !env.systemSettings) return {"", std::string("未设置 ") + var};

  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Cuts at the last '@', so user information that itself contains one is still dropped whole:
  // "u:a@b@host:81" leaves "host:81".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  HostPort hp = splitOptionalPort(authority);
  std::string host = std::move(hp.host), port = std::move(hp.port);
  host = lowerASCII(host);
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  if (env.systemSettings) {
    const std::optional<IP> ip = parseIP(host);
    if (host == "localhost" || (ip && isLoopback(*ip))) return {"", "本机地址"};
    std::optional<ProxyChoice> sys = systemProxyChoice(url, scheme, host);
    return sys ? *sys : ProxyChoice{"", "未设置代理"};
  }
  if (!useProxy(env.noProxy, host, port)) return {"", "NO_PROXY 排除了 " + host};

  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  // A SOCKS5 proxy resolves the target's name itself, so the host name goes to it unresolved.
  if (lowerASCII(proxy).rfind("socks5://", 0) == 0) proxy = "socks5h" + proxy.substr(6);
  return {proxy, std::string("环境变量 ") + var};
}

std::string proxyForURL(const ProxyEnv& env, std::string_view url) {
  return proxyChoiceForURL(env, url).proxy;
}

// A password in the proxy's address stays out of the log, which clerks send on.
std::string proxyLogLine(const ProxyEnv& env, std::string_view url) {
  ProxyChoice c = proxyChoiceForURL(env, url);
  if (const size_t at = c.proxy.rfind('@'); at != std::string::npos) {
    const size_t start = c.proxy.find("://") + 3;
    const size_t colon = c.proxy.find(':', start);
    if (colon < at) c.proxy.replace(colon + 1, at - colon - 1, "***");
  }
  return "代理: " + (c.proxy.empty() ? std::string("不使用") : c.proxy) + "（" + c.source + "）";
}

}  // namespace norvu
