#include "records/append_file.h"

#include "platform/file.h"
#include "platform/file_lock.h"

#include <cerrno>

namespace norvu {

Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::string& path, OnFailure onFailure) {
  int fd = -1;
  // A record file is opened readable where the shared lock wants that (see file.h). A file we
  // may write but not read is appended to without the lock.
  if (onFailure == OnFailure::TakeBack) fd = openFdForAppend(path, /*readable=*/true);
  if (fd < 0) fd = openFdForAppend(path, /*readable=*/false);
  if (fd < 0) return sysError("open", path, errno);
  // A record file is appended to under the shared lock (see file_lock.h); should the lock not be
  // had (a file system without locks), appending goes on all the same.
  if (onFailure == OnFailure::TakeBack) lockShared(fd);
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path, onFailure));
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) closeFile(fd_);
}

// Where the system cannot append in one step, a record file's appends take turns with other
// programs appending to it (see file_lock.h); the log is this program's alone.
Status AppendFile::append(std::string_view bytes) {
  const bool gated = onFailure_ == OnFailure::TakeBack && appendBegin(fd_);
  Status st = appendAll(bytes);
  if (gated) appendDone(fd_);
  return st;
}

// A record cut short by a full disk would glue itself to the next record and hide every later
// line from the readers, so a failed append takes back the part of it that did reach the file.
// Where the append began is asked only once a write comes back short: a whole write, the usual
// case, costs no further system call.
Status AppendFile::appendAll(std::string_view bytes) {
  bool partial = false;
  while (!bytes.empty()) {
    const int64_t n = writeSome(fd_, bytes.data(), bytes.size());
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      if (partial && onFailure_ == OnFailure::TakeBack) rollback();
      return sysError("write", path_, err);
    }
    if (!partial && static_cast<size_t>(n) < bytes.size()) {
      partial = true;
      startSize_ = position() - n;  // where this append began, whatever others appended since
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Every append moves the descriptor's position to the end of what it wrote.
long long AppendFile::position() const { return filePosition(fd_); }

void AppendFile::rollback() {
  if (startSize_ < 0) return;
  // Another program appending at the same time may have added its own bytes behind ours; only
  // when nobody else holds the file is cutting back to where it ended before safe.
  if (!tryLockExclusive(fd_, /*holdsShared=*/true)) return;
  truncateTo(fd_, startSize_);
  backToShared(fd_);
}

// The identity taken at opening stays this file's while it is open, so a path that names a file of
// the same identity names this one, and then the file has a link too: the one look at the path is
// all it takes.
bool AppendFile::stillAtPath() const {
  if (!identity_.known) return true;
  const FileIdentity now = identityAt(path_);
  if (now.known) return now == identity_;
  return errno != ENOENT && errno != ENOTDIR;
}

void AppendFile::syncAndClose() {
  if (fd_ < 0) return;
  syncFile(fd_);
  closeFile(fd_);
  fd_ = -1;
}

}  // namespace norvu
