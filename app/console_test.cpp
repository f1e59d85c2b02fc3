#include "app/console.h"

#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "platform/pipe.h"

namespace norvu {
namespace {

TEST(Banner, FiveLinesWithURL) {
  const std::string rule(46, '=');
  EXPECT_EQ(bannerText("http://127.0.0.1:8765/"), rule + "\n" +
                                                      " 中心库商品采集器  norvu-collector\n"
                                                      " 控制台: http://127.0.0.1:8765/\n"
                                                      " 关闭本窗口即停止程序\n" +
                                                      rule + "\n");
}

// waitExit must come back as soon as one line is there, without waiting for the end of input,
// and at once on end of input; the prompt stands on its own line after an empty one.
TEST(WaitExit, ReturnsAfterFirstLineOrAtEndOfInput) {
  struct Case {
    const char* name;
    std::string input;
    bool closeWriter;
  };
  const Case cases[] = {
      {"line, writer still open", "abc\nmore", false},
      {"empty line", "\n", false},
      {"end of input", "", true},
      {"text then end of input", "no line feed", true},
      {"line longer than the buffer", std::string(10000, 'a') + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_TRUE(openPipe(fds));
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    if (c.closeWriter) ::close(fds[1]);
    testing::internal::CaptureStdout();
    auto done = std::async(std::launch::async, [&] { waitExit(fds[0]); });
    bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!c.closeWriter) ::close(fds[1]);  // unblocks a hung waitExit so the test can end
    done.wait();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(returned);
    EXPECT_EQ(out, "\n按回车键退出...\n");
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace norvu
