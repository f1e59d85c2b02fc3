// The console window the program runs in: what it prints (the banner, the press-Enter prompt, the
// log lines on standard error), the pause after a fatal error, and the browser launch at start.
// All text is UTF-8; where a stream is a Windows console it is shown as UTF-16 so the Chinese
// texts read correctly whatever the console's code page. Elsewhere the bytes go out unchanged.
#pragma once

#include <string>
#include <string_view>

namespace norvu {

// Writes all bytes to standard output (fd 1) or standard error (fd 2), or to any other open
// descriptor as plain bytes. Failures are ignored: a closed console must not stop the program.
void writeStream(int fd, std::string_view utf8);

// The five banner lines with the console URL, e.g. "http://127.0.0.1:8765/".
std::string bannerText(std::string_view consoleURL);
// Prints the banner to standard output, whole, and flushes it.
void printBanner(std::string_view consoleURL);

// Prints "\n按回车键退出...\n" and waits for one line (or end of input / a read error) on `inFd`.
// Never fails.
void waitExit(int inFd = 0);

// Sleeps 600 ms, then starts the system's URL opener for `url` without waiting for it. Silent
// when the opener cannot be started; the banner's URL remains the way in.
void openBrowser(const std::string& url);

}  // namespace norvu
