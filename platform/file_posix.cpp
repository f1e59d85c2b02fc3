#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace norvu {

#ifdef _WIN32

std::wstring widePath(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

int openFdForReading(const std::string& path) {
  return ::_wopen(widePath(path).c_str(), _O_RDONLY | _O_BINARY);
}

int64_t fileSizeOf(int fd) {
  struct _stat64 st;
  return ::_fstat64(fd, &st) == 0 ? st.st_size : -1;
}

int64_t readSome(int fd, char* buf, size_t n) {
  return ::_read(fd, buf, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
}

bool seekTo(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) == offset; }

void closeFile(int fd) { ::_close(fd); }

#else

int openFdForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int64_t fileSizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t readSome(int fd, char* buf, size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool seekTo(int fd, int64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

void closeFile(int fd) { ::close(fd); }

#endif

}  // namespace norvu
