// The console window's two system-specific services: writing text to it and handing a URL to the
// system's browser. All text is UTF-8; where a stream is a Windows console it is shown as UTF-16
// so the Chinese texts read correctly whatever the console's code page (console_win.cpp).
// Elsewhere the bytes go out unchanged (console_posix.cpp).
#pragma once

#include <string>
#include <string_view>

namespace norvu {

// Writes all bytes to standard output (fd 1) or standard error (fd 2), or to any other open
// descriptor as plain bytes. Failures are ignored: a closed console must not stop the program.
void writeStream(int fd, std::string_view utf8);

// Sleeps 600 ms, then starts the system's URL opener for `url` without waiting for it. Silent
// when the opener cannot be started; the banner's URL remains the way in.
void openBrowser(const std::string& url);

}  // namespace norvu
