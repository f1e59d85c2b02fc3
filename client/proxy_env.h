// Which proxy a lookup request goes through, from the standard proxy variables. libcurl reads
// them itself only partly (it ignores upper-case HTTP_PROXY), so the client decides explicitly:
//  - HTTP_PROXY / HTTPS_PROXY / NO_PROXY, each taken from the upper-case name first and from the
//    lower-case one when that is unset or empty;
//  - http URLs use the HTTP proxy, https URLs the HTTPS proxy; a proxy without a scheme is http;
//  - loopback hosts (localhost, 127.0.0.0/8, ::1) never go through a proxy;
//  - NO_PROXY is a comma-separated list: "*" (everything), an IP address, a CIDR block, or a
//    domain, each optionally with ":port". "example.com" matches the domain and its subdomains,
//    ".example.com" and "*.example.com" only the subdomains. Entries are case-insensitive.
#pragma once

#include <string>
#include <string_view>

namespace norvu {

struct ProxyEnv {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
};

// The proxy settings of the process environment.
ProxyEnv proxyEnvFromEnvironment();

// The proxy URL (scheme://host:port as libcurl takes it) for a request to `url`, or "" for a
// direct connection.
std::string proxyForURL(const ProxyEnv& env, std::string_view url);

}  // namespace norvu
