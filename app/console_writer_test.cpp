#include "app/console_writer.h"

#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/log.h"
#include "platform/pipe.h"
#include "testing/temp_dir.h"

namespace norvu {
namespace {

using namespace std::chrono_literals;

// A console that takes nothing until opened: posting never waits for it, what does not fit is
// dropped, and once it moves again the lines come out in order followed by the count of the rest.
TEST(ConsoleWriter, BlockedConsoleDropsWithCountInOrder) {
  std::promise<void> entered, open;
  std::shared_future<void> opened = open.get_future().share();
  std::vector<std::string> written;  // only the writer thread touches it before flush returns
  bool first = true;
  ConsoleWriter w(
      [&](int fd, std::string_view text) {
        if (first) {
          first = false;
          entered.set_value();
          opened.wait();
        }
        written.push_back(std::to_string(fd) + ":" + std::string(text));
      },
      3);
  EXPECT_TRUE(w.post(2, "a"));
  entered.get_future().wait();  // the writer holds "a" and hangs in the console
  for (const char* s : {"b", "c", "d"}) EXPECT_TRUE(w.post(2, s));
  EXPECT_TRUE(w.post(1, "e") == false && w.post(2, "f") == false);
  EXPECT_FALSE(w.flush(50ms));
  EXPECT_EQ(w.dropped(), 2u);

  open.set_value();
  ASSERT_TRUE(w.flush(10s));
  EXPECT_TRUE(w.post(1, "g"));
  ASSERT_TRUE(w.flush(10s));
  EXPECT_EQ(written, (std::vector<std::string>{"2:a", "2:b", "2:c", "2:d",
                                               "2:" + droppedLinesNotice(2), "1:g"}));
}

// The process's case on a real pipe nobody reads: logging goes on at full speed, the file gets
// every line, and the console what fitted plus the count of what did not.
TEST(ConsoleWriter, LoggerOverUnreadPipeKeepsEveryLineInFile) {
  testing::TempDir dir;
  int fds[2];
  ASSERT_TRUE(openPipe(fds));
  std::string console;
  std::thread drain;
  const int kLines = 6000;
  uint64_t dropped = 0;
  {
    Logger logger(fds[1]);
    ASSERT_TRUE(logger.openFile(dir.file("app.log")));
    auto logging = std::async(std::launch::async, [&] {
      for (int i = 0; i < kLines; i++)
        logger.log("line " + std::to_string(i) + std::string(80, 'x'));
    });
    EXPECT_EQ(logging.wait_for(20s), std::future_status::ready) << "logging waited for the console";
    dropped = logger.console().dropped();
    EXPECT_GT(dropped, 0u);
    // The console moves again; the logger's end writes what is still queued.
    drain = std::thread([&] {
      char buf[65536];
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) console.append(buf, n);
    });
  }
  ::close(fds[1]);
  drain.join();
  ::close(fds[0]);

  const std::string file = dir.read("app.log");
  size_t fileLines = 0, consoleLines = 0;
  for (char c : file) fileLines += c == '\n';
  for (char c : console) consoleLines += c == '\n';
  EXPECT_EQ(fileLines, static_cast<size_t>(kLines));
  EXPECT_EQ(consoleLines, kLines - dropped + 1);
  EXPECT_NE(console.find(droppedLinesNotice(dropped)), std::string::npos);
  EXPECT_NE(console.find(" line 0x"), std::string::npos);
}

}  // namespace
}  // namespace norvu
