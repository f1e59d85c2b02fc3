// The console window the program runs in: what it prints (the banner, the press-Enter prompt, the
// log lines on standard error), the pause after a fatal error, and the browser launch at start.
// All text is UTF-8; where a stream is a Windows console it is shown as UTF-16 so the Chinese
// texts read correctly whatever the console's code page. Elsewhere the bytes go out unchanged.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace norvu {

// The five banner lines with the console URL, e.g. "http://127.0.0.1:8765/".
std::string bannerText(std::string_view consoleURL);
// Prints the banner to standard output, whole, and flushes it.
void printBanner(std::string_view consoleURL);

// Prints "\n按回车键退出...\n" and waits for one line (or end of input / a read error) on `inFd`.
// Never fails.
void waitExit(int inFd = 0);

}  // namespace norvu
