// A file opened only for appending (write-only, create, append, 0644): the products file and
// collected.txt. Nothing in the program truncates or rewrites them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "collector/error.h"

namespace norvu {

class AppendFile {
 public:
  static Result<std::unique_ptr<AppendFile>> open(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends all bytes in as few writes as the system allows (one, normally). Either all bytes are
  // in the file, or an error is returned and the part written (a short write on a full disk) has
  // been cut off again, so the file ends where it ended before. Callers serialise appends.
  Status append(std::string_view bytes);
  // Flushes to the storage device, then closes. Failures are ignored, as the job's end wants.
  void syncAndClose();

 private:
  AppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  long long currentEnd() const;
  void rollback();
  int fd_ = -1;
  std::string path_;
  long long startSize_ = -1;
};

}  // namespace norvu
