#include "platform/net.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#endif

namespace norvu {

#ifdef _WIN32

void prepareListenSocket(std::uintptr_t socket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

bool isSystemOutOfFiles(int) { return false; }

void ignoreBrokenPipes() {}

void raiseDescriptorLimit() {}

void shutdownSocket(std::uintptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

#else

void prepareListenSocket(std::uintptr_t socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool isSystemOutOfFiles(int value) { return value == ENFILE; }

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void shutdownSocket(std::uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

#endif

std::optional<std::array<unsigned char, 16>> parseIPAddress(const std::string& s) {
  std::array<unsigned char, 16> ip{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

}  // namespace norvu
