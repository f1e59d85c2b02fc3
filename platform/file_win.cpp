// The file calls of platform/file.h on Windows. Paths arrive as UTF-8 and are opened through the
// wide (UTF-16) API, so Chinese folder and file names work whatever the ANSI code page. Appends go
// through WriteFile on a handle with append access only (and at the "end of file" offset), which
// Windows applies in one step (the C runtime's own append mode seeks first and writes after). Wine
// does not: it finds the end, then writes there, so record files also take turns through a lock
// (file_lock.h). Errors are given as errno values, so that the rest of the program reports them as
// it does everywhere.
#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

namespace norvu {

namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int errnoFrom(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

int failWith(DWORD err) {
  errno = errnoFrom(err);
  return -1;
}

// A descriptor of the C runtime around a handle opened with the wide API.
int openWide(const std::string& path, DWORD access, DWORD disposition, int flags) {
  const std::wstring wide = widePath(path);
  HANDLE h =
      CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A name that is a folder fails as "access denied"; say what it is.
    DWORD attrs = GetFileAttributesW(wide.c_str());
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = EISDIR;
      return -1;
    }
    return failWith(err);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

}  // namespace

std::wstring widePath(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

int openFdForReading(const std::string& path) {
  if (refuseNul(path)) return -1;
  return openWide(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

// Append access without write access: then every write goes to the end whatever offset it names.
int openFdForAppend(const std::string& path, bool readable) {
  if (refuseNul(path)) return -1;
  const DWORD access =
      FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (readable ? GENERIC_READ : 0);
  return openWide(path, access, OPEN_ALWAYS, _O_APPEND);
}

int openFdForUpdate(const std::string& path) {
  if (refuseNul(path)) return -1;
  return openWide(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, _O_RDWR);
}

int openFdForReplacing(const std::string& path) {
  if (refuseNul(path)) return -1;
  return openWide(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY);
}

bool replaceFile(const std::string& from, const std::string& to) {
  if (refuseNul(from) || refuseNul(to)) return false;
  if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  failWith(GetLastError());
  return false;
}

int64_t fileSizeOf(int fd) {
  LARGE_INTEGER size;
  return GetFileSizeEx(handleOf(fd), &size) ? size.QuadPart : -1;
}

bool seekTo(int fd, int64_t offset) {
  LARGE_INTEGER to, at;
  to.QuadPart = offset;
  return SetFilePointerEx(handleOf(fd), to, &at, FILE_BEGIN) && at.QuadPart == offset;
}

int64_t readSome(int fd, char* buf, size_t n) {
  DWORD got = 0;
  if (!ReadFile(handleOf(fd), buf, static_cast<DWORD>(n > INT_MAX ? INT_MAX : n), &got, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
    return failWith(err);
  }
  return got;
}

bool readAt(int fd, int64_t at, char* buf, size_t n) {
  while (n > 0) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
    DWORD got = 0;
    if (!ReadFile(handleOf(fd), buf, static_cast<DWORD>(n > INT_MAX ? INT_MAX : n), &got, &ov) ||
        got == 0)
      return false;
    buf += got;
    at += got;
    n -= got;
  }
  return true;
}

// Every descriptor written through here was opened for appending (the record files, the log).
int64_t writeSome(int fd, const char* data, size_t n) {
  OVERLAPPED ov{};
  ov.Offset = 0xFFFFFFFF;  // both halves all ones: write at the end of the file
  ov.OffsetHigh = 0xFFFFFFFF;
  DWORD wrote = 0;
  if (!WriteFile(handleOf(fd), data, static_cast<DWORD>(n > INT_MAX ? INT_MAX : n), &wrote, &ov))
    return failWith(GetLastError());
  return wrote;
}

int64_t filePosition(int fd) {
  LARGE_INTEGER zero{}, at;
  return SetFilePointerEx(handleOf(fd), zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

void appendAtEnd(int fd, const char* buf, size_t n) { writeSome(fd, buf, n); }

namespace {

FileIdentity identityFrom(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    failWith(GetLastError());
    return {};
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
}

}  // namespace

FileIdentity identityOf(int fd) { return identityFrom(handleOf(fd)); }

// Opened for no access at all, sharing everything, so that no other holder of the file is in the
// way. A file removed while it is open lingers until its last handle closes, and opening it then
// fails as "access denied" (or "delete pending"): for the caller, nothing is at the path any more.
FileIdentity identityAt(const std::string& path) {
  if (refuseNul(path)) return {};
  HANDLE h =
      CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    constexpr DWORD kDeletePending = 303;  // ERROR_DELETE_PENDING
    if (err == ERROR_ACCESS_DENIED || err == kDeletePending) {
      errno = ENOENT;
    } else {
      failWith(err);
    }
    return {};
  }
  const FileIdentity id = identityFrom(h);
  CloseHandle(h);
  return id;
}

void truncateTo(int fd, int64_t size) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = size;
  if (SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &info, sizeof info)) return;
  // An append handle may not move the end back: a second handle to the same file with write access
  // may (the caller's locks stay on the first).
  HANDLE writable = ReOpenFile(handleOf(fd), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (writable == INVALID_HANDLE_VALUE) return;
  SetFileInformationByHandle(writable, FileEndOfFileInfo, &info, sizeof info);
  CloseHandle(writable);
}

void syncFile(int fd) { FlushFileBuffers(handleOf(fd)); }

void closeFile(int fd) { ::_close(fd); }

std::FILE* openStdioForReading(const std::string& path) {
  if (refuseNul(path)) return nullptr;
  return ::_wfopen(widePath(path).c_str(), L"rb");
}

}  // namespace norvu
