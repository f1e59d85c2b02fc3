// The few socket and process settings that differ between systems: how a listening socket keeps
// its port, which accept failures mean the system ran out of descriptors, what a write to a
// closed connection does, and reading an IP address literal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvu {

// Prepares a listening socket (its native handle) before it binds. On POSIX, SO_REUSEADDR only
// lets us rebind a port whose old connections linger in TIME_WAIT (a restart right after closing
// the program with the page still open); a port another socket listens on still fails, so the
// fallback to a free port keeps working. Windows gives that option a different meaning (another
// program could bind the same port beside us), hence exclusive use there.
void prepareListenSocket(std::uintptr_t socket);

// True for a system error value that says the whole system is out of file descriptors (beyond
// what the portable error codes name).
bool isSystemOutOfFiles(int value);

// Makes a write to a connection the client has closed fail with an error instead of ending the
// program (POSIX raises SIGPIPE; Windows has no such signal).
void ignoreBrokenPipes();

// Raises the soft limit on open descriptors to the hard limit. Every console connection holds a
// descriptor, and the usual desktop soft limit (1,024) is soon used up by a local program that
// keeps many connections open; any process may raise it to its hard limit. Windows has no such
// per-process soft limit for sockets.
void raiseDescriptorLimit();

// Ends both directions of a connection (its native handle) without closing the descriptor, so the
// thread that owns it wakes from its read, sees the end and closes it itself.
void shutdownSocket(std::uintptr_t socket);

// A socket (its native handle) that waitForSockets watches: what to wait for, and what it found.
struct SocketWait {
  std::uintptr_t socket = 0;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;
  bool writable = false;
  bool failed = false;  // an error or hang-up: whoever reads or writes next learns which
};

// Waits until at least one of the sockets is ready or `timeoutMs` milliseconds have passed, and
// marks what each is ready for; returns how many are ready, 0 when the time ran out. With no
// sockets it only waits. Windows uses select(), which reports a failed connection attempt (its
// WSAPoll did not, on Windows 10 before version 2004); POSIX uses poll().
int waitForSockets(std::vector<SocketWait>& sockets, int timeoutMs);

// An IPv4 or IPv6 address literal as 16 bytes, IPv4 as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d); nullopt when the text is not one.
std::optional<std::array<unsigned char, 16>> parseIPAddress(const std::string& s);

}  // namespace norvu
