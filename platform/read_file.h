// Read-only access to the products file for the delivery endpoints, which open it per request and
// close it on every way out. Errors carry the file system's text in the form "open <path>: ..." or
// "read <path>: ...".
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/error.h"

namespace norvu {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file for reading in binary mode (the path is UTF-8 on every platform).
Result<FilePtr> openForReading(const std::string& path);

// The whole file in memory.
Result<std::string> readWholeFile(const std::string& path);

}  // namespace norvu
