// Which proxy a lookup request goes through, from the standard proxy variables. libcurl reads
// them itself only partly (it ignores upper-case HTTP_PROXY), so the client decides explicitly:
//  - HTTP_PROXY / HTTPS_PROXY / NO_PROXY, each taken from the upper-case name first and from the
//    lower-case one when that is unset or empty;
//  - http URLs use the HTTP proxy, https URLs the HTTPS proxy; a proxy without a scheme is http;
//  - loopback hosts (localhost, 127.0.0.0/8, ::1) never go through a proxy;
//  - NO_PROXY is a comma-separated list: "*" (everything), an IP address, a CIDR block, or a
//    domain, each optionally with ":port". "example.com" matches the domain and its subdomains,
//    ".example.com" and "*.example.com" only the subdomains. Entries are case-insensitive;
//  - when neither HTTP_PROXY nor HTTPS_PROXY is set, the user's system settings decide
//    (client/system_proxy.h; Windows only), loopback hosts still excepted.
#pragma once

#include <string>
#include <string_view>

#include "client/system_proxy.h"

namespace norvu {

struct ProxyEnv {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
  bool systemSettings = false;  // no proxy variable set: the system's settings decide
};

// The proxy settings of the process environment.
ProxyEnv proxyEnvFromEnvironment();

// The proxy URL (scheme://host:port as libcurl takes it) for a request to `url`, or "" for a
// direct connection.
std::string proxyForURL(const ProxyEnv& env, std::string_view url);

// The same choice with where it came from: the environment, the system's settings, or none.
ProxyChoice proxyChoiceForURL(const ProxyEnv& env, std::string_view url);
// The start-up log line that says which proxy `url` goes through and why, e.g.
// "代理: http://10.0.0.1:3128（Windows 代理设置，手动设置的代理）".
std::string proxyLogLine(const ProxyEnv& env, std::string_view url);

}  // namespace norvu
