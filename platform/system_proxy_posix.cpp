// No per-user proxy settings beside the environment on POSIX systems.
#include "platform/system_proxy.h"

namespace norvu {

std::optional<SystemProxySettings> readSystemProxySettings() { return std::nullopt; }

std::optional<std::string> autoProxyForURL(const SystemProxySettings&, std::string_view) {
  return std::nullopt;
}

}  // namespace norvu
