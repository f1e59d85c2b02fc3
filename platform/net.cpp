/*
 * Implements the socket and process settings twice, over Winsock and over POSIX, with
 * parseIPAddress shared by both. waitForSockets copies what each entry wants into the form select
 * or poll takes, waits, and writes the answers back into the same entries. When it returns 0 the
 * result flags keep their earlier values, so they mean something only after a nonzero return.
 */
#include "platform/net.h"

#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
// Enough for every socket of a job's loop (at most 20 lookups, two sockets each while connecting).
#define FD_SETSIZE 256
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <poll.h>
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

int waitForSockets(std::vector<SocketWait>& sockets, int timeoutMs) {
  // Winsock's fd_set is an array of handles, so FD_SETSIZE bounds how many sockets fit, not how
  // large their values may be.
  if (sockets.empty() || sockets.size() > FD_SETSIZE) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  fd_set reads, writes, errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  for (const SocketWait& w : sockets) {
    const SOCKET s = static_cast<SOCKET>(w.socket);
    if (w.wantRead) FD_SET(s, &reads);
    if (w.wantWrite) FD_SET(s, &writes);
    FD_SET(s, &errors);  // a failed connection attempt shows here
  }
  // 2,500 ms becomes 2 s and 500,000 µs.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::select(0, &reads, &writes, &errors, &tv) <= 0) return 0;
  int ready = 0;
  for (SocketWait& w : sockets) {
    const SOCKET s = static_cast<SOCKET>(w.socket);
    w.readable = FD_ISSET(s, &reads) != 0;
    w.writable = FD_ISSET(s, &writes) != 0;
    w.failed = FD_ISSET(s, &errors) != 0;
    // A socket both readable and writable counts once, as with poll; select's own result would
    // count it in each set.
    ready += w.readable || w.writable || w.failed;
  }
  return ready;
}

#else

void prepareListenSocket(std::uintptr_t socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// EMFILE, this process's own limit, gives false.
bool isSystemOutOfFiles(int value) { return value == ENFILE; }

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void shutdownSocket(std::uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

int waitForSockets(std::vector<SocketWait>& sockets, int timeoutMs) {
  if (sockets.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  // A loop watches a few dozen sockets at most: no allocation for them.
  constexpr size_t kOnStack = 64;
  pollfd onStack[kOnStack];
  // Stays empty for up to 64 sockets, which is what selects the stack array below; 65 sockets
  // allocate.
  std::vector<pollfd> onHeap(sockets.size() > kOnStack ? sockets.size() : 0);
  pollfd* fds = onHeap.empty() ? onStack : onHeap.data();
  for (size_t i = 0; i < sockets.size(); ++i) {
    fds[i] = {static_cast<int>(sockets[i].socket),
              static_cast<short>((sockets[i].wantRead ? POLLIN : 0) |
                                 (sockets[i].wantWrite ? POLLOUT : 0)),
              0};
  }
  const int n = ::poll(fds, sockets.size(), timeoutMs);
  if (n <= 0) return 0;
  for (size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].readable = (fds[i].revents & POLLIN) != 0;
    sockets[i].writable = (fds[i].revents & POLLOUT) != 0;
    // poll reports these three without being asked, so an entry that wants neither reading nor
    // writing can still come back failed.
    sockets[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return n;
}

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
    // Bytes 0 to 9 stay zero, so an IPv4 text gives the same 16 bytes as its ::ffff: spelling
    // parsed below.
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

}  // namespace norvu
