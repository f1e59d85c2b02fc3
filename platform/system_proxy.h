// The proxy settings of the user's system, as browsers find them. On Windows a store's proxy is
// often set only in Windows' own settings (the per-user Internet settings: a fixed proxy with its
// exception list, an automatic-configuration script, or automatic detection), never in the
// environment; a program that reads only HTTP_PROXY then cannot reach the internet where the
// clerk's browser can. Elsewhere there are no such settings: the environment is the system's way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvu {

struct SystemProxySettings {
  bool autoDetect = false;    // WPAD
  std::string autoConfigURL;  // the configuration script's URL, "" for none
  std::string proxy;          // the fixed proxy list, e.g. "10.0.0.1:3128" or "http=a:1;https=b:2"
  std::string bypass;         // its exceptions, e.g. "<local>;*.corp.example;10.*"
};

// The current user's settings; nullopt where the system has none (POSIX) or they cannot be read.
std::optional<SystemProxySettings> readSystemProxySettings();

// Asks the automatic configuration (script and/or WPAD, as `s` says) which proxy serves `url`.
// "" for a direct connection; nullopt when it gave no answer (no script found, script failed).
// May take seconds: the script is fetched and run.
std::optional<std::string> autoProxyForURL(const SystemProxySettings& s, std::string_view url);

}  // namespace norvu
