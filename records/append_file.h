// A file opened only for appending (write-only, create, append, 0644): the products file and
// collected.txt. Nothing in the program truncates or rewrites them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/file.h"

namespace norvu {

class AppendFile {
 public:
  // What a failed append leaves behind. Record files take the partial bytes back so that the next
  // record starts on a line of its own; the log keeps them, as nothing may ever shorten it.
  enum class OnFailure { TakeBack, Keep };

  static Result<std::unique_ptr<AppendFile>> open(const std::string& path,
                                                  OnFailure onFailure = OnFailure::TakeBack);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends all bytes in as few writes as the system allows (one, normally). Either all bytes are
  // in the file, or an error is returned and (with TakeBack) the part written (a short write on a
  // full disk) has been cut off again, so the file ends where it ended before. Callers serialise
  // appends.
  Status append(std::string_view bytes);
  // Whether the path it was opened by still names this file: false once the file has been removed
  // or moved away (appends then go on succeeding into a file nobody will find). One look at the
  // path (a stat), nothing more. True when that cannot be told for another reason.
  bool stillAtPath() const;
  // Where the file ended just after this object's latest append, whatever others appended since;
  // -1 when that cannot be told.
  long long endOfLastAppend() const { return position(); }
  // Flushes to the storage device, then closes. Failures are ignored, as the job's end wants.
  void syncAndClose();

 private:
  AppendFile(int fd, std::string path, OnFailure onFailure)
      : fd_(fd), path_(std::move(path)), onFailure_(onFailure), identity_(identityOf(fd)) {}
  Status appendAll(std::string_view bytes);
  long long position() const;
  void rollback();
  int fd_ = -1;
  std::string path_;
  OnFailure onFailure_;
  long long startSize_ = -1;
  FileIdentity identity_;  // of the open file, taken when it was opened
};

}  // namespace norvu
