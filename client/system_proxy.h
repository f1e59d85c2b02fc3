// The proxy the user's system settings choose for a URL (platform/system_proxy.h reads them), for
// when the environment names no proxy. The rules are the browsers': an automatic configuration
// (script or detection) decides first; when it gives no answer, the fixed proxy serves every host
// outside its exception list. The choice carries where it came from, for the start-up log line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_proxy.h"

namespace norvu {

struct ProxyChoice {
  std::string proxy;   // as libcurl takes it ("http://10.0.0.1:3128"), "" for a direct connection
  std::string source;  // where it came from, in the clerk's words
};

// The choice settings `s` make for `url` (scheme "http" or "https", lower-case `host`).
// `askAuto` runs the automatic configuration (autoProxyForURL) and is called only when `s` has one.
ProxyChoice choiceFromSettings(const SystemProxySettings& s, std::string_view scheme,
                               std::string_view host,
                               const std::function<std::optional<std::string>()>& askAuto);

// The process's choice for `url`: the settings are read once, and each scheme and host is asked
// once (a script may take seconds); a change of the settings takes a restart. nullopt where the
// system has no such settings.
std::optional<ProxyChoice> systemProxyChoice(std::string_view url, std::string_view scheme,
                                             std::string_view host);

// The fixed proxy list's entry for `scheme`: "scheme=host:port" entries first, else the entry
// without a scheme; "" when neither is there.
std::string fixedProxyFor(std::string_view list, std::string_view scheme);
// True when `host` is in the exception list: entries split at ';', ',' or white space, '*' stands
// for any run of characters, case does not matter, "<local>" covers names without a dot.
bool bypassedBy(std::string_view list, std::string_view host);

}  // namespace norvu
