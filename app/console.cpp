// The banner and the press-Enter pause. How text reaches the console window and how the browser
// is started differ between systems and live in platform/console_*.cpp. Both texts go through the
// log's console writer, so they keep their place among the log lines and never stall the program.
#include "app/console.h"

#include <cstddef>

#include "app/log.h"
#include "platform/file.h"

namespace norvu {

namespace {

constexpr size_t kInputBuffer = 4096;

}  // namespace

std::string bannerText(std::string_view consoleURL) {
  const std::string rule(46, '=');
  std::string out;
  out += rule + "\n";
  out += " 中心库商品采集器  norvu-collector\n";
  out += " 控制台: ";
  out += consoleURL;
  out += "\n";
  out += " 关闭本窗口即停止程序\n";
  out += rule + "\n";
  return out;
}

// Written whole, in one write of the console writer.
void printBanner(std::string_view consoleURL) {
  processLogger().console().post(1, bannerText(consoleURL));
}

// The line is read through a fixed buffer and thrown away; only its end matters. Bytes after the
// first line feed that arrived in the same read are discarded with it. The reason logged just
// before and the prompt are on screen before the wait, unless the console is blocked.
void waitExit(int inFd) {
  ConsoleWriter& console = processLogger().console();
  console.post(1, "\n按回车键退出...\n");
  console.flush(kConsoleFlushWait);
  char buf[kInputBuffer];
  for (;;) {
    const int64_t n = readSome(inFd, buf, sizeof buf);
    if (n <= 0) return;
    for (int64_t i = 0; i < n; i++) {
      if (buf[i] == '\n') return;
    }
  }
}

}  // namespace norvu
