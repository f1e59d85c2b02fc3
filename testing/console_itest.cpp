// The console window as a clerk meets it: a console that takes no text (a selection in it on
// Windows) must not hold up the program, and the start script leaves a fault on screen.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

using ::testing::HasSubstr;

std::string sourceRoot() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

// Fills a pipe until it takes no more, so the next blocking write to it waits for a reader.
void fillPipe(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, '.');
  while (::write(fd, filler.data(), filler.size()) > 0) {
  }
  ::fcntl(fd, F_SETFL, flags);  // the program's writes must block, not fail
}

// The program's console is a full pipe nobody reads from: it still starts, serves, runs a job to
// its end, and the log file has every line. Once the console is read again, the lines follow.
TEST(Console, BlockedConsoleDoesNotHoldUpAJob) {
  auto fake = Fake::start("fake-central", {"-hit-rate", "0.5"});
  ASSERT_TRUE(fake->ready());
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  fillPipe(fds[1]);

  TempDir dir;
  auto app = spawnProgram(
      {"-no-open", "-addr", "127.0.0.1:0"},
      SpawnOptions{
          dir.path(), {{"HTTP_PROXY", fake->url()}, {"NORVU_SDOGID", "u1"}}, false, fds[1]});
  ::close(fds[1]);
  // The banner cannot be read from the console: the log file names the address.
  std::string hostPort;
  for (int i = 0; i < 3000 && hostPort.empty() && app->running(); i++) {
    for (const auto& m : logMessages(dir.read("norvu-collector.log")))
      if (m.rfind("监听地址: ", 0) == 0) hostPort = m.substr(std::string("监听地址: ").size());
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(hostPort.empty()) << "the program did not start with a blocked console\n"
                                 << dir.read("norvu-collector.log");

  std::string list;
  for (int i = 0; i < 200; i++) list += std::to_string(6901028900000LL + i) + " ";
  HttpResponse r = Http::post(
      hostPort, "/api/start",
      R"({"mode":"list","list":")" + list + R"(","concurrency":4,"delay_ms":0,"log_miss":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  simdjson::dom::parser parser;
  bool running = true;
  for (int i = 0; i < 600 && running; i++) {
    std::this_thread::sleep_for(50ms);
    auto st = parser.parse(Http::get(hostPort, "/api/stats").body);
    ASSERT_FALSE(st.error());
    if (st.value()["stats"]["running"].get_bool().get(running)) running = true;
  }
  EXPECT_FALSE(running) << "the job did not end with a blocked console";
  const std::string log = dir.read("norvu-collector.log");
  EXPECT_THAT(log, HasSubstr("任务结束: 采集完成，总计 200，已处理 200，"));

  // The console moves again: what was queued comes out, the job's end included.
  std::string shown;
  char buf[65536];
  for (int i = 0; i < 300 && shown.find("任务结束: ") == std::string::npos; i++) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  EXPECT_THAT(shown, HasSubstr("任务结束: 采集完成"));
  EXPECT_THAT(shown, HasSubstr("控制台: http://" + hostPort + "/"));
  ::close(fds[0]);
}

// The start script as shipped, edited the way a clerk might: the flag typed with no id after it.
// The program ends with its fault in Chinese, and the window stays open on it: the script's own
// line and the system's pause prompt follow. Run in a folder with Chinese and a space in its name,
// as stores unpack it. (Wine's cmd reads a batch file in the OEM code page whatever chcp says, so
// the script's Chinese arrives garbled here and a full-width space in it would reach the program
// as other characters; the flag parser's own test covers that case, and only a real Windows shows
// the script's Chinese line. Its ASCII part, the log's name, shows the line was written.)
TEST(Console, StartScriptStaysOnAFault) {
  if (!underWine()) GTEST_SKIP() << "the start script is a Windows batch file";
  TempDir base;
  const std::string folder = base.path() + "/门店 采集器";
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink(programPath(), folder + "/norvu-collector.exe");
  std::string script = readFile(sourceRoot() + "/docs/windows/启动.bat");
  const std::string run = "\r\nnorvu-collector.exe\r\n";
  ASSERT_NE(script.find(run), std::string::npos) << "the script no longer starts the program alone";
  script.replace(script.find(run), run.size(), "\r\nnorvu-collector.exe -sdogid\r\n");
  writeFile(folder + "/启动.bat", script);

  const char* wine = std::getenv("NORVU_WINE");
  auto p = Process::spawn(wine && *wine ? wine : "/usr/lib/wine/wine64",
                          {"cmd", "/c", shownPath(folder + "/启动.bat")},
                          SpawnOptions{folder, {{"WINEDEBUG", "-all"}, {"LANG", "C.UTF-8"}}});
  ASSERT_TRUE(p->wait(90s)) << p->stdoutText();
  const std::string shown = p->stdoutText() + p->stderrText();
  const std::string fault = "错误: 启动参数有误: -sdogid 后面缺少值";
  EXPECT_THAT(shown, HasSubstr(fault));
  EXPECT_THAT(shown, HasSubstr("norvu-collector.log")) << "the script's own line";
  // cmd's own pause prompt, in the system's language.
  EXPECT_THAT(shown, ::testing::AnyOf(HasSubstr("Press any key"), HasSubstr("按任意键")));
  EXPECT_THAT(readFile(folder + "/norvu-collector.log"), HasSubstr(fault));
}

}  // namespace
}  // namespace norvu::itest
