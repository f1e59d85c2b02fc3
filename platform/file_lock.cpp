#include "platform/file_lock.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#endif

namespace norvu {

// Converting the shared lock to the lock to itself must never let the lock go on the way: should
// the conversion fail, a second holder converting in that gap would take the file to itself and
// shorten it under our feet.

#ifdef _WIN32

namespace {

// Windows locks are mandatory for the bytes they cover, so the locks sit on bytes far past any end
// the file will reach: writes never touch them, and they mean only what we agree on. The shared
// lock is on one byte; a converter first takes the gate byte next to it, so that no two
// conversions overlap while one of them has let its shared lock go. A third byte is held by
// whoever is appending a record.
constexpr DWORD kLockHigh = 0x7FFFFFFF;
constexpr DWORD kSharedByte = 0xFFFFFFFE;
constexpr DWORD kGateByte = 0xFFFFFFFD;
constexpr DWORD kAppendByte = 0xFFFFFFFC;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool lockByte(int fd, DWORD byte, DWORD flags) {
  OVERLAPPED ov{};
  ov.Offset = byte;
  ov.OffsetHigh = kLockHigh;
  return LockFileEx(handleOf(fd), flags, 0, 1, 0, &ov) != 0;
}

void unlockByte(int fd, DWORD byte) {
  OVERLAPPED ov{};
  ov.Offset = byte;
  ov.OffsetHigh = kLockHigh;
  UnlockFileEx(handleOf(fd), 0, 1, 0, &ov);
}

}  // namespace

bool lockShared(int fd) { return lockByte(fd, kSharedByte, 0); }

bool tryLockExclusive(int fd, bool holdsShared) {
  constexpr DWORD kNow = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  if (!holdsShared) return lockByte(fd, kSharedByte, kNow);
  if (!lockByte(fd, kGateByte, kNow)) return false;  // another conversion is under way
  unlockByte(fd, kSharedByte);                       // our own shared lock would stand in the way
  const bool got = lockByte(fd, kSharedByte, kNow);
  // Take ours back: at once when only shared holders were in the way, or once a holder of the
  // lock to itself (a mend, or a conversion that finished) lets it go.
  if (!got) lockShared(fd);
  unlockByte(fd, kGateByte);
  return got;
}

void backToShared(int fd) {
  unlockByte(fd, kSharedByte);
  lockShared(fd);
}

TryLock tryLockAlone(int fd) {
  if (lockByte(fd, kSharedByte, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY))
    return TryLock::Taken;
  return GetLastError() == ERROR_LOCK_VIOLATION ? TryLock::Busy : TryLock::Unavailable;
}

bool appendBegin(int fd) { return lockByte(fd, kAppendByte, LOCKFILE_EXCLUSIVE_LOCK); }

void appendDone(int fd) { unlockByte(fd, kAppendByte); }

#elif defined(F_OFD_SETLK)

// Open-file-description locks: owned by the descriptor like flock's, but converted in place, so a
// failed conversion keeps the shared lock.
namespace {

bool setLock(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, whatever its length
  int r;
  do {
    r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

bool lockShared(int fd) { return setLock(fd, F_RDLCK, true); }

bool tryLockExclusive(int fd, bool) { return setLock(fd, F_WRLCK, false); }

void backToShared(int fd) { setLock(fd, F_RDLCK, true); }

TryLock tryLockAlone(int fd) {
  if (setLock(fd, F_WRLCK, false)) return TryLock::Taken;
  return errno == EAGAIN || errno == EACCES ? TryLock::Busy : TryLock::Unavailable;
}

bool appendBegin(int) { return false; }

void appendDone(int) {}

#else

// Systems without open-file-description locks use flock, whose failed conversion may let the
// shared lock go for a moment: a small risk, and only when two copies of the program run out of
// disk space on the same file at the same time.
bool lockShared(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_SH);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool tryLockExclusive(int fd, bool holdsShared) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (holdsShared) lockShared(fd);
  return false;
}

void backToShared(int fd) { lockShared(fd); }

TryLock tryLockAlone(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TryLock::Taken;
  return errno == EWOULDBLOCK ? TryLock::Busy : TryLock::Unavailable;
}

bool appendBegin(int) { return false; }

void appendDone(int) {}

#endif

}  // namespace norvu
