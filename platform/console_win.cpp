// Windows console specifics: text for a console window goes out as UTF-16 through WriteConsoleW,
// so the Chinese texts show whatever the console's code page; redirected output keeps its UTF-8
// bytes. The browser is opened through rundll32's URL handler.
#include "platform/console.h"

#include <io.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace norvu {

namespace {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

HANDLE handleFor(int fd) {
  if (fd == 1) return GetStdHandle(STD_OUTPUT_HANDLE);
  if (fd == 2) return GetStdHandle(STD_ERROR_HANDLE);
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

void writeStream(int fd, std::string_view utf8) {
  HANDLE h = handleFor(fd);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring w = widen(utf8);
    DWORD written = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  while (!utf8.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) ||
        written == 0)
      return;
    utf8.remove_prefix(written);
  }
}

void openBrowser(const std::string& url) {
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::wstring cmd = L"rundll32 url.dll,FileProtocolHandler " + widen(url);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace norvu
