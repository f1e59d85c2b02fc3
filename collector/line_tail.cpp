#include "collector/line_tail.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "collector/product.h"
#include "collector/products_reader.h"

namespace norvu {

namespace {

#ifdef _WIN32
using Offset = long long;
int openRW(const std::string& p) { return ::_open(p.c_str(), _O_RDWR | _O_BINARY); }
Offset fileEnd(int fd) { return ::_lseeki64(fd, 0, SEEK_END); }
bool readAt(int fd, Offset at, char* buf, size_t n) {
  return ::_lseeki64(fd, at, SEEK_SET) == at && ::_read(fd, buf, static_cast<unsigned>(n)) == static_cast<int>(n);
}
void cutAt(int fd, Offset at) { ::_chsize_s(fd, at); }
void appendLF(int fd) {
  ::_lseeki64(fd, 0, SEEK_END);
  ::_write(fd, "\n", 1);
}
void closeFd(int fd) { ::_close(fd); }
#else
using Offset = off_t;
int openRW(const std::string& p) { return ::open(p.c_str(), O_RDWR | O_APPEND | O_CLOEXEC); }
Offset fileEnd(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}
bool readAt(int fd, Offset at, char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = ::pread(fd, buf, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}
void cutAt(int fd, Offset at) {
  while (::ftruncate(fd, at) != 0 && errno == EINTR) {
  }
}
void appendLF(int fd) {
  while (::write(fd, "\n", 1) < 0 && errno == EINTR) {
  }
}
void closeFd(int fd) { ::close(fd); }
#endif

// The unfinished last line of the file open as fd, which is `size` bytes long; false when the
// file ends with a line feed (or cannot be read). `start` is where that line begins.
bool unfinishedLine(int fd, Offset size, Offset& start, std::string& line) {
  constexpr Offset kBlock = 64 * 1024;
  char last;
  if (size <= 0 || !readAt(fd, size - 1, &last, 1) || last == '\n') return false;
  std::string block;
  for (Offset end = size; end > 0; end -= kBlock) {
    const Offset from = end > kBlock ? end - kBlock : 0;
    block.resize(static_cast<size_t>(end - from));
    if (!readAt(fd, from, block.data(), block.size())) return false;
    line.insert(0, block);
    const size_t lf = block.rfind('\n');
    if (lf != std::string::npos) {
      start = from + static_cast<Offset>(lf) + 1;
      line.erase(0, lf + 1);
      return true;
    }
  }
  start = 0;
  return true;
}

template <class Fix>
void mendTail(const std::string& path, Fix fix) {
  const int fd = openRW(path);
  if (fd < 0) return;
  Offset start = 0;
  std::string line;
  const Offset size = fileEnd(fd);
  if (unfinishedLine(fd, size, start, line)) fix(fd, start, line);
  closeFd(fd);
}

}  // namespace

void mendProductsTail(const std::string& path) {
  mendTail(path, [](int fd, Offset start, const std::string& line) {
    ProductsReader reader(line);
    Product p;
    if (reader.next(p)) {
      appendLF(fd);
    } else {
      cutAt(fd, start);
    }
  });
}

void mendCollectedTail(const std::string& path) {
  mendTail(path, [](int fd, Offset, const std::string&) { appendLF(fd); });
}

}  // namespace norvu
