// The program's file calls, the one place where they differ between systems: file_posix.cpp and
// file_win.cpp hold the two forms and CMake builds one of them. Everything above works with plain
// descriptors and UTF-8 paths. The record readers want large blocks straight into their own
// buffers, the record writers appends that can be taken back, so no stdio buffer sits between.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace norvu {

// The system would read a name only up to a NUL byte and open some other file: every open below
// refuses such a name, failing with EINVAL.
inline bool refuseNul(const std::string& path) {
  if (path.find('\0') == std::string::npos) return false;
  errno = EINVAL;
  return true;
}

// Opens the file for reading; -1 with errno set on failure.
int openFdForReading(const std::string& path);

// Opens the file for appending, creating it when absent: every write goes to the end. `readable`
// asks for a descriptor that can be read too (the shared lock wants one where the system's lock
// needs read access); -1 with errno set on failure.
int openFdForAppend(const std::string& path, bool readable);

// Opens an existing file for reading and writing; writes through appendAtEnd go to its end. -1
// with errno set on failure.
int openFdForUpdate(const std::string& path);

// Creates the file, or empties an existing one, for writing through writeSome: the temporary
// file of a file that is replaced whole (replaceFile). -1 with errno set on failure.
int openFdForReplacing(const std::string& path);

// Puts the file `from` in the place of `to` in one step: whoever opens `to` afterwards finds
// either its old content or all of the new one, even after a crash. False with errno set.
bool replaceFile(const std::string& from, const std::string& to);

// The file's size in bytes, or -1 when it cannot be told.
int64_t fileSizeOf(int fd);

// Moves the read position to `offset` bytes from the start.
bool seekTo(int fd, int64_t offset);

// The descriptor's position: after an append, the end of what it wrote. -1 when unknown.
int64_t filePosition(int fd);

// Reads up to n bytes into buf, retrying reads a signal interrupted. Returns the count read,
// 0 at the end of the file, -1 on an error (errno set).
int64_t readSome(int fd, char* buf, size_t n);

// Reads exactly n bytes starting at `offset`; false when they cannot all be read. Where the
// descriptor stands afterwards differs (Windows moves it past the bytes read, POSIX leaves it).
bool readAt(int fd, int64_t offset, char* buf, size_t n);

// Writes up to n bytes at the end of a descriptor opened for appending, in one system write, so
// that another program appending to the same file never lands in between (on Windows a WriteFile
// at the end-of-file offset; the C runtime's own append mode seeks first and writes after).
// Retries writes a signal interrupted. Returns the count written, -1 on an error (errno set).
int64_t writeSome(int fd, const char* buf, size_t n);

// Writes the bytes at the file's end in one write; a failure is not reported (the callers mend
// a file and have no better answer to it).
void appendAtEnd(int fd, const char* buf, size_t n);

// What tells one file from another while it exists: its device and inode number, or on Windows its
// volume's serial number and file index. A file held open keeps its identity for as long as it is
// open, so no other file can take it over in the meantime.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;  // false when it could not be told (errno set)
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the open file.
FileIdentity identityOf(int fd);

// The identity of the file the path names now; not known, errno ENOENT, when nothing is there
// (on Windows also a file removed while someone still holds it open, which lingers on until then
// but can no longer be opened).
FileIdentity identityAt(const std::string& path);

// Cuts the file back to `size` bytes.
void truncateTo(int fd, int64_t size);

// Hands what was written to the disk before returning.
void syncFile(int fd);

void closeFile(int fd);

// A descriptor owned by one scope: closed when it goes, unless handed on with release().
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) closeFile(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// A stdio stream reading the file in binary mode; nullptr with errno set (or 0) on failure.
std::FILE* openStdioForReading(const std::string& path);

#ifdef _WIN32
// Paths are UTF-8 throughout the program; the system's file calls want them wide.
std::wstring widePath(const std::string& utf8);
#endif

}  // namespace norvu
