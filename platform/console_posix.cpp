// Console output and the browser launch on POSIX systems: the bytes go out as they are, and the
// browser is opened through xdg-open.
#include "platform/console.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

extern char** environ;

namespace norvu {

void writeStream(int fd, std::string_view utf8) {
  while (!utf8.empty()) {
    auto n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    utf8.remove_prefix(static_cast<size_t>(n));
  }
}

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

}  // namespace norvu
