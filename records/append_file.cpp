#include "records/append_file.h"

#include "platform/file_lock.h"
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace norvu {

Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::string& path, OnFailure onFailure) {
  // The system would read the name only up to a NUL byte and open some other file.
  if (path.find('\0') != std::string::npos) return sysError("open", path, EINVAL);
#ifdef _WIN32
  int fd = ::_wopen(widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
#else
  constexpr int kAppend = O_CREAT | O_APPEND | O_CLOEXEC;
  int fd = -1;
  // A record file is opened for reading too, only because the system's shared lock wants a
  // readable descriptor; nothing is ever read through it. A file we may write but not read is
  // appended to without the lock.
  if (onFailure == OnFailure::TakeBack) fd = ::open(path.c_str(), O_RDWR | kAppend, 0644);
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | kAppend, 0644);
#endif
  if (fd < 0) return sysError("open", path, errno);
  // A record file is appended to under the shared lock (see file_lock.h); should the lock not be
  // had (a file system without locks), appending goes on all the same.
  if (onFailure == OnFailure::TakeBack) lockShared(fd);
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path, onFailure));
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A record cut short by a full disk would glue itself to the next record and hide every later
// line from the readers, so a failed append takes back the part of it that did reach the file.
Status AppendFile::append(std::string_view bytes) {
  bool partial = false;
  while (!bytes.empty()) {
    auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      if (partial && onFailure_ == OnFailure::TakeBack) rollback();
      return sysError("write", path_, err);
    }
    if (!partial) {
      partial = true;
      startSize_ = position() - n;  // where this append began, whatever others appended since
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// Every append moves the descriptor's position to the end of what it wrote.
long long AppendFile::position() const {
#ifdef _WIN32
  return ::_lseeki64(fd_, 0, SEEK_CUR);
#else
  return static_cast<long long>(::lseek(fd_, 0, SEEK_CUR));
#endif
}

void AppendFile::rollback() {
  if (startSize_ < 0) return;
  // Another program appending at the same time may have added its own bytes behind ours; only
  // when nobody else holds the file is cutting back to where it ended before safe.
  if (!tryLockExclusive(fd_, /*holdsShared=*/true)) return;
#ifdef _WIN32
  ::_chsize_s(fd_, startSize_);
#else
  while (::ftruncate(fd_, static_cast<off_t>(startSize_)) != 0 && errno == EINTR) {
  }
#endif
  backToShared(fd_);
}

void AppendFile::syncAndClose() {
  if (fd_ < 0) return;
#ifdef _WIN32
  ::_commit(fd_);
#else
  ::fsync(fd_);
#endif
  ::close(fd_);
  fd_ = -1;
}

}  // namespace norvu
