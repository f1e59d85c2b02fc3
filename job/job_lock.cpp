// The lock file holds the holder's port as decimal text. It is written only after the lock is
// taken, so a refused copy can meet it empty for a moment (between the holder's cut and its
// write) and reads it again a few times before saying it does not know the port.
#include "job/job_lock.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/file_lock.h"

namespace norvu {

namespace {

// The port written in the lock file, or "" while it is empty or unreadable.
std::string portInFile() {
  const int fd = openFdForReading(kJobLockFileName);
  if (fd < 0) return "";
  char buf[16];
  const int64_t n = readSome(fd, buf, sizeof buf);
  closeFile(fd);
  std::string port;
  for (int64_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) port.push_back(buf[i]);
  return port;
}

std::string holderPort() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string port = portInFile();
    if (!port.empty()) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "?";
}

}  // namespace

Result<std::unique_ptr<JobLock>> JobLock::take(int port) {
  const int fd = openFdForAppend(kJobLockFileName, /*readable=*/true);
  if (fd < 0) return std::unique_ptr<JobLock>(new JobLock(-1));
  switch (tryLockAlone(fd)) {
    case TryLock::Busy:
      closeFile(fd);
      return Error{"另一个采集器(端口 " + holderPort() +
                   ")正在此文件夹中采集,请在那里操作或等它结束"};
    case TryLock::Unavailable:
      closeFile(fd);
      return std::unique_ptr<JobLock>(new JobLock(-1));
    case TryLock::Taken:
      break;
  }
  const std::string text = std::to_string(port) + "\n";
  truncateTo(fd, 0);
  appendAtEnd(fd, text.data(), text.size());
  return std::unique_ptr<JobLock>(new JobLock(fd));
}

// Closing the descriptor lets the lock go; the file stays, its port text stale but harmless.
JobLock::~JobLock() {
  if (fd_ >= 0) closeFile(fd_);
}

}  // namespace norvu
