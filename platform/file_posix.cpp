/*
 * Carries out the file calls on POSIX descriptors. Reads and writes start over when a signal
 * interrupts them. Appending rests on the O_APPEND given at open time, not on the descriptor's
 * position. A whole-file replacement needs its new content synced before replaceFile, which syncs
 * only the folder.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace norvu {

int openFdForReading(const std::string& path) {
  if (refuseNul(path)) return -1;
  // O_CLOEXEC, here as in the other descriptor opens, keeps the file from staying open in programs
  // started later.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A record file is opened for reading too, only because the system's shared lock wants a
// readable descriptor; nothing is ever read through it.
int openFdForAppend(const std::string& path, bool readable) {
  if (refuseNul(path)) return -1;
  constexpr int kAppend = O_CREAT | O_APPEND | O_CLOEXEC;
  return ::open(path.c_str(), (readable ? O_RDWR : O_WRONLY) | kAppend, 0644);
}

int openFdForUpdate(const std::string& path) {
  if (refuseNul(path)) return -1;
  // Without O_CREAT a missing file fails with ENOENT instead of appearing empty.
  return ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
}

int openFdForReplacing(const std::string& path) {
  if (refuseNul(path)) return -1;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The rename is made lasting by syncing the folder that holds both names.
bool replaceFile(const std::string& from, const std::string& to) {
  if (refuseNul(from) || refuseNul(to)) return false;
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  const size_t slash = to.rfind('/');
  // Keeping the slash makes "/a" give "/" rather than an empty name; "out/a" gives "out/".
  const std::string dir = slash == std::string::npos ? "." : to.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so failing to open or sync the folder does not change the
  // result.
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

int64_t fileSizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool seekTo(int fd, int64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t filePosition(int fd) { return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR)); }

int64_t readSome(int fd, char* buf, size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

// pread may deliver less than asked: 4 of 10 bytes at offset 100 leave 6 to fetch at 104. Reaching
// the end of the file first returns false with buf partly filled.
bool readAt(int fd, int64_t offset, char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    offset += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Only a write that put nothing is repeated; a short count goes back to the caller, since a second
// write could land after another program's bytes.
int64_t writeSome(int fd, const char* buf, size_t n) {
  ssize_t put;
  do {
    put = ::write(fd, buf, n);
  } while (put < 0 && errno == EINTR);
  return put;
}

// The descriptor was opened with O_APPEND: the write lands at the end.
void appendAtEnd(int fd, const char* buf, size_t n) { writeSome(fd, buf, n); }

namespace {

FileIdentity identityFrom(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace

FileIdentity identityOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? identityFrom(st) : FileIdentity{};
}

FileIdentity identityAt(const std::string& path) {
  struct stat st;
  if (refuseNul(path)) return {};
  return ::stat(path.c_str(), &st) == 0 ? identityFrom(st) : FileIdentity{};
}

void truncateTo(int fd, int64_t size) {
  // Only an interrupted call is repeated; another error ends the loop unreported.
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
  }
}

void syncFile(int fd) { ::fsync(fd); }

void closeFile(int fd) { ::close(fd); }

std::FILE* openStdioForReading(const std::string& path) {
  if (refuseNul(path)) return nullptr;
  return std::fopen(path.c_str(), "rb");
}

}  // namespace norvu
