#include "collector/file_lock.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>

#include <cerrno>
#endif

namespace norvu {

#ifdef _WIN32

namespace {

// Windows locks are mandatory for the bytes they cover, so the lock sits on one byte far past
// any end the file will reach: writes never touch it, and the lock means only what we agree on.
OVERLAPPED lockByte() {
  OVERLAPPED ov{};
  ov.Offset = 0xFFFFFFFE;
  ov.OffsetHigh = 0x7FFFFFFF;
  return ov;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

bool lockShared(int fd) {
  OVERLAPPED ov = lockByte();
  return LockFileEx(handleOf(fd), 0, 0, 1, 0, &ov) != 0;
}

bool tryLockExclusive(int fd) {
  OVERLAPPED ov = lockByte();
  UnlockFileEx(handleOf(fd), 0, 1, 0, &ov);  // a shared lock of our own would stand in the way
  ov = lockByte();
  if (LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    return true;
  }
  lockShared(fd);
  return false;
}

void backToShared(int fd) {
  OVERLAPPED ov = lockByte();
  UnlockFileEx(handleOf(fd), 0, 1, 0, &ov);
  lockShared(fd);
}

#else

bool lockShared(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_SH);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool tryLockExclusive(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  lockShared(fd);
  return false;
}

void backToShared(int fd) { lockShared(fd); }

#endif

}  // namespace norvu
