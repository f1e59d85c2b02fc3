// Console output, the press-Enter pause and the browser launch. The POSIX paths live here; the
// Windows specifics (wide-character console output, rundll32) are in console_win.cpp.
#include "app/console.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#else
#include <io.h>
#endif

namespace norvu {

namespace {

constexpr size_t kInputBuffer = 4096;

// One read(2) of at most n bytes; <0 on error (EINTR retried), 0 at end of input.
long readSome(int fd, char* buf, size_t n) {
  for (;;) {
#ifdef _WIN32
    long got = ::_read(fd, buf, static_cast<unsigned>(n));
#else
    long got = ::read(fd, buf, n);
#endif
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace

#ifndef _WIN32
void writeStream(int fd, std::string_view utf8) {
  while (!utf8.empty()) {
    auto n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    utf8.remove_prefix(static_cast<size_t>(n));
  }
}
#endif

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

// Written with one unbuffered write, so there is nothing left to flush afterwards.
void printBanner(std::string_view consoleURL) { writeStream(1, bannerText(consoleURL)); }

// The line is read through a fixed buffer and thrown away; only its end matters. Bytes after the
// first line feed that arrived in the same read are discarded with it.
void waitExit(int inFd) {
  writeStream(1, "\n按回车键退出...\n");
  char buf[kInputBuffer];
  for (;;) {
    long n = readSome(inFd, buf, sizeof buf);
    if (n <= 0) return;
    for (long i = 0; i < n; i++) {
      if (buf[i] == '\n') return;
    }
  }
}

#ifndef _WIN32
// The opener's exit is collected by a waiting thread so that no zombie stays behind; the
// browser task itself does not wait.
void openBrowser(const std::string& url) {
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The opener may start the browser itself, which would then hold our listening socket and
  // keep the port taken after the program ends.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the opener stays unreaped until the program ends, which is harmless.
  }
}
#endif

}  // namespace norvu
