// One job at a time per working directory. Two copies of the program started in the same folder
// both serve their consoles and share the log, but two jobs there at once would ask the library
// twice for the same barcodes and append duplicate records and collected.txt lines, each copy
// blind to what the other had just answered. A job therefore holds the folder's lock file for as
// long as it runs, and the file names the holder's port, so that the refused copy can tell the
// user where the running job is. The lock goes with the process, so a crash leaves nothing locked.
#pragma once

#include <memory>

#include "base/error.h"
#include "records/working_files.h"

namespace norvu {

class JobLock {
 public:
  // Takes the working directory's job lock for the copy serving on `port`. Refused, with the
  // user's message naming the other copy's port, while another copy holds it. Where the folder's
  // file system has no locks, or the lock file cannot be made, the job goes on without it (there
  // is nothing better to do, and a start must not fail over a safeguard); the result is then a lock
  // that holds nothing.
  static Result<std::unique_ptr<JobLock>> take(int port);
  ~JobLock();
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;

 private:
  explicit JobLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace norvu
