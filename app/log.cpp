#include "app/log.h"

#include <chrono>
#include <cstdio>

#include "app/console.h"
#include "platform/clock.h"
#include "records/append_file.h"

namespace norvu {

namespace {

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localTime(t, tm);
  return tm;
}

}  // namespace

std::string formatLogLine(const std::tm& local, std::string_view msg) {
  char stamp[80];  // room for any int the fields could hold
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += msg;
  if (msg.empty() || msg.back() != '\n') line += '\n';
  return line;
}

Logger::Logger(int errFd) : errFd_(errFd), console_(writeStream) {}
Logger::~Logger() = default;

bool Logger::openFile(const std::string& path) {
  auto f = AppendFile::open(path, AppendFile::OnFailure::Keep);
  if (!f) return false;
  MutexLock lock(&mu_);
  file_ = std::move(f.value());
  return true;
}

void Logger::closeFile() {
  MutexLock lock(&mu_);
  file_.reset();
}

// A failed write to the log file is dropped: logging never stops the program.
void Logger::log(std::string_view msg) {
  std::string line = formatLogLine(localNow(), msg);
  MutexLock lock(&mu_);
  console_.post(errFd_, line);
  if (file_) (void)file_->append(line);
}

Logger& processLogger() {
  static Logger* logger = new Logger(2);  // never destroyed: detached tasks may log at exit
  return *logger;
}

void logLine(std::string_view msg) { processLogger().log(msg); }

std::function<void(const std::string&)> logFn() {
  return [](const std::string& msg) { logLine(msg); };
}

}  // namespace norvu
