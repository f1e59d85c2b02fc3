#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

namespace norvu {

namespace {

unsigned clampCount(size_t n) { return static_cast<unsigned>(n > INT_MAX ? INT_MAX : n); }

}  // namespace

std::wstring widePath(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

int openFdForReading(const std::string& path) {
  if (refuseNul(path)) return -1;
  return ::_wopen(widePath(path).c_str(), _O_RDONLY | _O_BINARY);
}

// LockFileEx needs no read access, so `readable` changes nothing here.
int openFdForAppend(const std::string& path, bool) {
  if (refuseNul(path)) return -1;
  return ::_wopen(widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
}

int openFdForUpdate(const std::string& path) {
  if (refuseNul(path)) return -1;
  return ::_wopen(widePath(path).c_str(), _O_RDWR | _O_BINARY);
}

int64_t fileSizeOf(int fd) {
  struct _stat64 st;
  return ::_fstat64(fd, &st) == 0 ? st.st_size : -1;
}

bool seekTo(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) == offset; }

int64_t filePosition(int fd) { return ::_lseeki64(fd, 0, SEEK_CUR); }

int64_t readSome(int fd, char* buf, size_t n) { return ::_read(fd, buf, clampCount(n)); }

bool readAt(int fd, int64_t offset, char* buf, size_t n) {
  return ::_lseeki64(fd, offset, SEEK_SET) == offset &&
         ::_read(fd, buf, static_cast<unsigned>(n)) == static_cast<int>(n);
}

int64_t writeSome(int fd, const char* buf, size_t n) { return ::_write(fd, buf, clampCount(n)); }

void appendAtEnd(int fd, const char* buf, size_t n) {
  ::_lseeki64(fd, 0, SEEK_END);
  ::_write(fd, buf, static_cast<unsigned>(n));
}

void truncateTo(int fd, int64_t size) { ::_chsize_s(fd, size); }

void syncFile(int fd) { ::_commit(fd); }

void closeFile(int fd) { ::_close(fd); }

std::FILE* openStdioForReading(const std::string& path) {
  if (refuseNul(path)) return nullptr;
  return ::_wfopen(widePath(path).c_str(), L"rb");
}

}  // namespace norvu
