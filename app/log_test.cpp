/*
 * Checks the logger against real files: a descriptor opened on a temporary file or the null device
 * takes the place of standard error, and what reached the sinks is read back afterwards. Each
 * logger lives in an inner block, so it is destroyed before its descriptor is closed and before
 * the results are examined. Line formatting is tested apart from it, on a fixed time.
 */
#include "app/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "testing/temp_dir.h"

namespace norvu {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using testing::TempDir;

TEST(FormatLogLine, PadsEveryPartAndEndsWithOneLineFeed) {
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 must print as 2025/01.
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  EXPECT_EQ(formatLogLine(tm, "norvu-collector 启动中..."),
            "2025/01/03 04:05:09 norvu-collector 启动中...\n");
  EXPECT_EQ(formatLogLine(tm, "done\n"), "2025/01/03 04:05:09 done\n");
  // An empty message still gets its line feed, right after the prefix's trailing space.
  EXPECT_EQ(formatLogLine(tm, ""), "2025/01/03 04:05:09 \n");
}

// Both sinks get the same complete lines in the same order, even when many threads log at once;
// the file is appended to, never truncated.
TEST(Logger, SinksGetSameWholeLinesUnderConcurrency) {
  TempDir dir;
  const std::string errPath = dir.path() + "/stderr";
  const std::string logPath = dir.path() + "/app.log";
  { std::ofstream(logPath, std::ios::binary) << "earlier run\n"; }  // binary: no CRLF on Windows
  int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(errFd, 0);
  {
    Logger logger(errFd);
    ASSERT_TRUE(logger.openFile(logPath));
    std::vector<std::thread> threads;
    const std::string payload(3000, 'x');  // long enough that torn writes would show
    for (int t = 0; t < 8; t++)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; i++) logger.log("t" + std::to_string(t) + " " + payload);
      });
    // The threads capture logger and payload by reference, so they must end before this block
    // does.
    for (auto& th : threads) th.join();
  }
  ::close(errFd);

  std::string err = slurp(errPath);
  std::string file = slurp(logPath);
  ASSERT_EQ(file.rfind("earlier run\n", 0), 0u);
  // Skips the 12 bytes of "earlier run\n", which went into the log file alone.
  EXPECT_EQ(file.substr(12), err);
  std::istringstream lines(err);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    count++;
    // 20 bytes of time prefix, 3 of "t0 " (thread numbers stay one digit) and the payload; getline
    // has already dropped the line feed.
    ASSERT_EQ(line.size(), 20 + 3 + 3000u) << line.substr(0, 40);
    EXPECT_EQ(line.substr(line.size() - 3000), std::string(3000, 'x'));
  }
  // 8 threads times 50 lines.
  EXPECT_EQ(count, 400);
}

TEST(Logger, UnopenableFileLeavesStandardErrorOnly) {
  TempDir dir;
  const std::string errPath = dir.path() + "/stderr";
  int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(errFd, 0);
  {
    Logger logger(errFd);
    EXPECT_FALSE(logger.openFile(dir.path() + "/missing-dir/app.log"));
    logger.log("still here");
  }
  ::close(errFd);
  std::string err = slurp(errPath);
  EXPECT_NE(err.find(" still here\n"), std::string::npos);
}

TEST(Logger, CreatesFileWithMode0644) {
  TempDir dir;
  const std::string logPath = dir.path() + "/app.log";
  if (kWindows) {
    // No permission bits there: the log is an ordinary writable file.
    int devNull = ::open("NUL", O_WRONLY);
    {
      Logger logger(devNull);
      EXPECT_TRUE(logger.openFile(logPath));
    }
    ::close(devNull);
    const auto perms = std::filesystem::status(logPath).permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    return;
  }
  // With an empty umask the mode given at creation reaches the file unchanged; a umask of 022
  // would turn a wrong 0666 into 0644 and hide it.
  auto old = ::umask(0);
  int devNull = ::open("/dev/null", O_WRONLY);
  {
    Logger logger(devNull);
    EXPECT_TRUE(logger.openFile(logPath));
  }
  ::close(devNull);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace norvu
