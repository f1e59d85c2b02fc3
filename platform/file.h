// Reading a file through a plain descriptor: the history and products readers want large blocks
// straight into their own buffers, without a stdio buffer in between. The calls differ between
// systems, so they live here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvu {

// Opens the file for reading; -1 with errno set on failure.
int openFdForReading(const std::string& path);

// The file's size in bytes, or -1 when it cannot be told.
int64_t fileSizeOf(int fd);

// Moves the read position to `offset` bytes from the start.
bool seekTo(int fd, int64_t offset);

// Reads up to n bytes into buf, retrying reads a signal interrupted. Returns the count read,
// 0 at the end of the file, -1 on an error (errno set).
int64_t readSome(int fd, char* buf, size_t n);

void closeFile(int fd);

#ifdef _WIN32
// Paths are UTF-8 throughout the program; the system's file calls want them wide.
std::wstring widePath(const std::string& utf8);
#endif

}  // namespace norvu
