// The one logger of the process. Every line is the local time as "YYYY/MM/DD HH:MM:SS ", the
// message and a line feed; it goes to standard error and then to "norvu-collector.log" in the
// working directory, one write each. Lines are formatted before the lock is taken and written whole
// under it, so lines of concurrent tasks never interleave and both sinks see the same order.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "records/working_files.h"

namespace norvu {

class AppendFile;

// "2025/01/31 14:05:09 msg\n": the line feed is added only when msg does not end with one.
std::string formatLogLine(const std::tm& local, std::string_view msg);

class Logger {
 public:
  // Lines go to errFd (standard error by default) and, once openFile succeeded, to that file.
  explicit Logger(int errFd = 2);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens the log file for appending (created 0644). False when it cannot be opened: the logger
  // then keeps writing to errFd alone, and nobody is told.
  bool openFile(const std::string& path);
  void closeFile();
  void log(std::string_view msg);

 private:
  std::mutex mu_;
  int errFd_;
  std::unique_ptr<AppendFile> file_;  // mu_
};

// The process logger.
Logger& processLogger();
void logLine(std::string_view msg);
// The process logger as a callback, for the HTTP server's own diagnostics.
std::function<void(const std::string&)> logFn();

}  // namespace norvu
