// The one logger of the process. Every line is the local time as "YYYY/MM/DD HH:MM:SS ", the
// message and a line feed; it goes to standard error and then to "norvu-collector.log" in the
// working directory, one write each. Lines are formatted before the lock is taken and handed on
// whole under it, so lines of concurrent tasks never interleave and both sinks see the same order.
// Standard error is written by a ConsoleWriter: a console window that stops taking text (a
// selection in it on Windows) costs dropped console lines, never a stalled caller; the file keeps
// every line.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/console_writer.h"
#include "base/mutex.h"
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
  // The writer of the console this logger writes to; the banner and the pause prompt go through it
  // too, so they keep their place among the log lines.
  ConsoleWriter& console() { return console_; }

 private:
  // Keeps each line whole in the file and the console's order that of the file.
  Mutex mu_;
  const int errFd_;
  ConsoleWriter console_;
  std::unique_ptr<AppendFile> file_ ABSL_GUARDED_BY(mu_);
};

// The process logger.
Logger& processLogger();
// How long the program waits for the console before a pause or an exit, so that the reason shows;
// a console still blocked after it does not keep the program from ending.
inline constexpr std::chrono::milliseconds kConsoleFlushWait{3000};
void logLine(std::string_view msg);
// The process logger as a callback, for the HTTP server's own diagnostics.
std::function<void(const std::string&)> logFn();

}  // namespace norvu
