// Start-up as the user meets it: the banner, the log file, the command line, the port fallback,
// the account id, and the pause after a fatal error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The start line carries the program's version after the fixed text; /api/version says which.
const auto kStartLine = ::testing::StartsWith("norvu-collector 启动中... 版本 ");
// Which proxy the lookups take; the proxy tests check the text.
const auto kProxyLine = ::testing::StartsWith("代理: ");
const char* const kWarning =
    "警告: 未配置 sdogid，请通过 $NORVU_SDOGID 环境变量、-sdogid 参数或控制台输入框指定";

std::string banner(const std::string& url) {
  const std::string rule(46, '=');
  return rule + "\n 中心库商品采集器  norvu-collector\n 控制台: " + url +
         "\n 关闭本窗口即停止程序\n" + rule + "\n";
}

std::string fallbackLine(const std::string& addr) {
  return "端口 " + addr + " 被占用，自动选择可用端口...";
}

// The log is complete once the file holds this run's listening line (it follows the banner). The
// console's writer thread brings each line to standard error after the file, so that is waited
// for too.
std::vector<std::string> logAfterStart(const TempDir& dir, Program& app) {
  const std::string listening = "监听地址: " + app.hostPort() + "\n";
  for (int i = 0; i < 1000 && dir.read("norvu-collector.log").find(listening) == std::string::npos;
       i++)
    std::this_thread::sleep_for(10ms);
  app.process().waitForOutput(listening, /*onStderr=*/true);
  return logMessages(dir.read("norvu-collector.log"));
}

TEST(Startup, BannerLogAndStandardErrorAgree) {
  TempDir dir;
  dir.write("norvu-collector.log", "2020/01/01 00:00:00 an earlier run\n");
  auto app = Program::start(dir, {"-no-open", "-addr", "127.0.0.1:0"});
  ASSERT_TRUE(app->ready()) << app->stderrText();
  EXPECT_EQ(app->stdoutText(), banner(app->url()));
  EXPECT_THAT(app->hostPort(), HasSubstr("127.0.0.1:"));
  EXPECT_NE(app->port(), 0);

  auto log = logAfterStart(dir, *app);
  EXPECT_THAT(log, ElementsAre("an earlier run", kStartLine, kWarning, kProxyLine,
                               "监听地址: " + app->hostPort()));
  simdjson::dom::parser parser;
  auto version = parser.parse(Http::get(app->hostPort(), "/api/version").body);
  ASSERT_FALSE(version.error());
  EXPECT_EQ(log[1], "norvu-collector 启动中... 版本 " + str(version.value(), "version"));
  EXPECT_THAT(str(version.value(), "version"), Not(::testing::IsEmpty()));
  // Standard error carries the same lines, byte for byte, as the part of the file this run wrote.
  std::string file = dir.read("norvu-collector.log");
  EXPECT_EQ(file.substr(file.find('\n') + 1), app->stderrText());

  struct stat st {};
  ASSERT_EQ(::stat(dir.file("collected.txt").c_str(), &st), -1)
      << "start-up must not create collected.txt";
}

// Whatever the first address is (taken, malformed, out of range), the program ends up on a free
// loopback port and says which address it gave up on, unchanged.
TEST(Startup, FallsBackToFreeLoopbackPort) {
  PortHolder taken;
  const std::string cases[] = {taken.addr(), "127.0.0.1:99999", "not-an-address", "[::1"};
  for (const auto& addr : cases) {
    SCOPED_TRACE(addr);
    TempDir dir;
    auto app = Program::start(dir, {"-no-open", "-addr", addr});
    ASSERT_TRUE(app->ready()) << app->stderrText();
    EXPECT_THAT(app->hostPort(), HasSubstr("127.0.0.1:"));
    EXPECT_NE(app->port(), taken.port());
    EXPECT_EQ(app->stdoutText(), banner(app->url()));
    EXPECT_THAT(logAfterStart(dir, *app),
                ElementsAre(kStartLine, kWarning, kProxyLine, fallbackLine(addr),
                            "监听地址: " + app->hostPort()));
    EXPECT_EQ(Http::get(app->hostPort(), "/api/stats").status, 200);
  }
}

// The default address: 127.0.0.1:8765 when free; otherwise (another program of the machine holds
// it) the fallback must name it.
TEST(Startup, DefaultAddress) {
  TempDir dir;
  auto app = Program::start(dir, {"-no-open"});
  ASSERT_TRUE(app->ready()) << app->stderrText();
  auto log = logAfterStart(dir, *app);
  if (app->hostPort() != "127.0.0.1:8765") {
    EXPECT_THAT(log, ::testing::Contains(fallbackLine("127.0.0.1:8765")));
  } else {
    EXPECT_THAT(log, Not(::testing::Contains(fallbackLine("127.0.0.1:8765"))));
  }
}

// Two programs in one directory share the log file; the second finds the port taken.
TEST(Startup, SecondProgramInSameDirectory) {
  TempDir dir;
  auto first = Program::start(dir, {"-no-open", "-addr", "127.0.0.1:0"});
  ASSERT_TRUE(first->ready()) << first->stderrText();
  logAfterStart(dir, *first);
  auto second = Program::start(dir, {"-no-open", "-addr", first->hostPort()});
  ASSERT_TRUE(second->ready()) << second->stderrText();
  EXPECT_NE(second->port(), first->port());
  EXPECT_THAT(logAfterStart(dir, *second),
              ElementsAre(kStartLine, kWarning, kProxyLine, "监听地址: " + first->hostPort(),
                          kStartLine, kWarning, kProxyLine, fallbackLine(first->hostPort()),
                          "监听地址: " + second->hostPort()));
}

// Without -no-open the URL opener of the system is started once with the console URL, after the
// banner and a short delay, holding none of the program's descriptors (the listening socket
// would keep the port taken after the program ends), and it is reaped when it exits.
TEST(Startup, OpensBrowserWithConsoleURL) {
  TempDir dir, bin;
  bin.write("xdg-open",
            "#!/bin/sh\nls -l /proc/$$/fd/ > \"$0.fds\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
  ::chmod(bin.file("xdg-open").c_str(), 0755);
  auto started = std::chrono::steady_clock::now();
  auto app =
      Program::start(dir, {"-addr", "127.0.0.1:0"}, {{"PATH", bin.path() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(app->ready()) << app->stderrText();
  auto opened = [&] { return fileExists(bin.file("xdg-open.args")); };
  for (int i = 0; i < 500 && !opened(); i++) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(opened());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  std::this_thread::sleep_for(100ms);  // the script has written both files by now
  EXPECT_EQ(bin.read("xdg-open.args"), app->url() + "\n");
  const std::string fds = bin.read("xdg-open.fds");
  EXPECT_THAT(fds, Not(HasSubstr("socket:")));
  EXPECT_THAT(fds, Not(HasSubstr("norvu-collector.log")));

  auto zombieChildren = [&] {
    int zombies = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::string stat = readFile(e.path().string() + "/stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
          ppid == app->process().pid() && state == 'Z')
        zombies++;
    }
    return zombies;
  };
  for (int i = 0; i < 100 && zombieChildren() > 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(zombieChildren(), 0);
  EXPECT_TRUE(app->process().running());
}

// A malformed command line ends with status 2, a help request with 0; either way the usage
// listing is on standard error, nothing is on standard output, and the log file gained the start
// line (it is written before the command line is read) and, for a malformed one, the fault in
// Chinese, which standard error shows before the usage.
TEST(Startup, CommandLineErrorsAndHelp) {
  const std::string usage =
      "Usage of " + shownPath(programPath()) +
      ":\n"
      "  -addr string\n    \t本地监听地址 (default \"127.0.0.1:8765\")\n"
      "  -no-open\n    \t不自动打开浏览器\n"
      "  -sdogid string\n    \t中心库账号 id（优先读 $NORVU_SDOGID 环境变量）\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errorLine;
    std::string chinese;  // the log's line
  };
  const Case cases[] = {
      {{"-h"}, 0, "", ""},
      {{"--help"}, 0, "", ""},
      {{"-no-open", "-x"}, 2, "flag provided but not defined: -x\n", "没有 -x 这个参数"},
      {{"-sdogid"}, 2, "flag needs an argument: -sdogid\n", "-sdogid 后面缺少值"},
      {{"-sdogid\u3000store-0571"},
       2,
       "flag provided but not defined: -sdogid\u3000store-0571\n",
       "没有 -sdogid\u3000store-0571 这个参数（参数里有全角空格，请改成半角空格）"},
      {{"-no-open=maybe"},
       2,
       "invalid boolean value \"maybe\" for -no-open: parse error\n",
       "-no-open 的值 \"maybe\" 无效"},
      {{"---x"}, 2, "bad flag syntax: ---x\n", "无法识别 ---x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    auto p = spawnProgram(c.args, SpawnOptions{dir.path(), {}, false});
    EXPECT_EQ(p->wait(), c.status);
    const std::string log = dir.read("norvu-collector.log");
    if (c.chinese.empty()) {
      EXPECT_THAT(logMessages(log), ElementsAre(kStartLine));
    } else {
      EXPECT_THAT(logMessages(log), ElementsAre(kStartLine, "错误: 启动参数有误: " + c.chinese));
    }
    EXPECT_EQ(p->stderrText(), log + c.errorLine + usage);
    EXPECT_EQ(p->stdoutText(), "");
  }
}

// NORVU_SDOGID wins when non-empty; an empty one counts as unset. The id in use is the one the
// lookup sends, caught here in place of the proxy the lookup goes through.
TEST(Startup, AccountIdFromEnvironmentOrFlag) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::vector<std::string> flag;
    std::string used;  // "" -> the warning is logged
  };
  const Case cases[] = {
      {"neither", std::nullopt, {}, ""},
      {"empty environment only", "", {}, ""},
      {"environment over flag", "env-id", {"-sdogid", "flag-id"}, "env-id"},
      {"empty environment, flag", "", {"-sdogid=flag-id"}, "flag-id"},
      {"flag only", std::nullopt, {"-sdogid", "flag-id"}, "flag-id"},
      {"environment only", "env-id", {}, "env-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RequestCatcher proxy;
    std::vector<std::string> args = {"-no-open", "-addr", "127.0.0.1:0"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    auto app = Program::start(dir, args, {{"NORVU_SDOGID", c.env}, {"HTTP_PROXY", proxy.url()}});
    ASSERT_TRUE(app->ready()) << app->stderrText();
    auto log = logAfterStart(dir, *app);
    if (c.used.empty()) {
      EXPECT_THAT(log,
                  ElementsAre(kStartLine, kWarning, kProxyLine, "监听地址: " + app->hostPort()));
      continue;
    }
    EXPECT_THAT(log, ElementsAre(kStartLine, kProxyLine, "监听地址: " + app->hostPort()));
    auto r = Http::post(app->hostPort(), "/api/start",
                        R"({"mode":"list","list":"6901028941068","concurrency":1,"delay_ms":0})");
    ASSERT_EQ(r.status, 200) << r.body;
    std::string head = proxy.nextRequestHead();
    EXPECT_THAT(head, HasSubstr("&sdogid=" + c.used + "&"));
  }
}

// Under a small limit of open descriptors the program cannot make its sockets, so both listens
// fail: each limit must lead to the listen error as a message (not a crash) and the pause. The
// pause returns at once on a closed standard input and waits for Enter on an open one. The limits
// are tried upwards from the least the program can be loaded with, until the program serves (says
// where it listens); a slow start is waited for, not taken for serving.
TEST(Startup, FatalListenErrorWaitsForEnter) {
  if (underWine())
    GTEST_SKIP()
        << "Wine artefact: a descriptor limit stops Wine itself (its server, its libraries) long "
           "before the program's sockets, and Windows sockets have no such limit to test";
  auto spawnLimited = [](const TempDir& dir, int limit, bool stdinPipe) {
    return Process::spawn(
        "/bin/sh",
        {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" -no-open", programPath()},
        SpawnOptions{dir.path(), {}, stdinPipe});
  };
  auto expectListenFailure = [](Process& p) {
    EXPECT_EQ(p.stdoutText(), "\n按回车键退出...\n");
    auto log = logMessages(p.stderrText());
    ASSERT_GE(log.size(), 2u) << p.stderrText();
    EXPECT_THAT(log.front(), kStartLine);
    EXPECT_EQ(log[log.size() - 2], fallbackLine("127.0.0.1:8765"));
    EXPECT_THAT(log.back(), ::testing::StartsWith("错误: 无法监听: "));
  };
  int lastFailing = 0;
  for (int limit = 4; limit <= 16; limit++) {
    SCOPED_TRACE("descriptor limit " + std::to_string(limit));
    TempDir dir;
    auto p = spawnLimited(dir, limit, false);
    if (p->waitForOutput("监听地址: ", /*onStderr=*/true, 60s))
      break;  // serving: the limit is high enough
    auto status = p->wait(60s);
    ASSERT_TRUE(status) << "neither serving nor ended: " << p->stderrText();
    if (status == 127) continue;  // too few even to load the program (sanitizer runtimes need more)
    EXPECT_EQ(status, 0);
    expectListenFailure(*p);
    lastFailing = limit;
  }
  ASSERT_GT(lastFailing, 0) << "no limit made the listens fail";

  TempDir dir;
  auto p = spawnLimited(dir, lastFailing, true);
  ASSERT_TRUE(p->waitForOutput("按回车键退出..."));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(p->running()) << "left before Enter was pressed";
  p->writeStdin("\n");
  EXPECT_EQ(p->wait(5s), 0);
  expectListenFailure(*p);
}

// A log file that cannot be written leaves standard error as the only sink; the program serves.
TEST(Startup, UnwritableLogFile) {
  TempDir dir;
  dir.write("norvu-collector.log", "old\n");
  ::chmod(dir.file("norvu-collector.log").c_str(), 0444);
  const bool rootIgnoresModes = ::geteuid() == 0;
  if (rootIgnoresModes) {  // a directory by that name cannot be opened for writing by anyone
    ::unlink(dir.file("norvu-collector.log").c_str());
    ::mkdir(dir.file("norvu-collector.log").c_str(), 0755);
  }
  auto app = Program::start(dir, {"-no-open", "-addr", "127.0.0.1:0"});
  ASSERT_TRUE(app->ready()) << app->stderrText();
  ASSERT_TRUE(app->process().waitForOutput("监听地址: ", true));
  EXPECT_THAT(logMessages(app->stderrText()),
              ElementsAre(kStartLine, kWarning, kProxyLine, "监听地址: " + app->hostPort()));
  if (!rootIgnoresModes) {
    EXPECT_EQ(dir.read("norvu-collector.log"), "old\n");
  }
  EXPECT_EQ(Http::get(app->hostPort(), "/api/stats").status, 200);
}

}  // namespace
}  // namespace norvu::itest
