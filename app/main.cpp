// The entry point: log, crash guard, command line, the one Collector, the route table, the listener
// with its fallback to a free loopback port, the banner, the browser, then serving for the rest of
// the process's life. The user ends the program by closing the console window (or Ctrl+C): no
// handler of ours is installed for that, so the system ends the process where it stands.

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "api/console_page.h"
#include "api/handlers.h"
#include "api/routes.h"
#include "app/console.h"
#include "app/flags.h"
#include "app/log.h"
#include "base/host_port.h"
#include "base/version.h"
#include "client/proxy_env.h"
#include "http/server.h"
#include "job/collector.h"
#include "lookup/central_library.h"
#include "platform/net.h"

namespace norvu {
namespace {

std::thread::id gMainThread;
std::terminate_handler gPreviousTerminate = nullptr;

void crashed(const std::string& what) {
  logLine("程序崩溃: " + what);
  waitExit();
}

std::string currentFailureText() {
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
    }
  }
  return "unknown failure";
}

// A failure that escapes even the try block of main (an exception through a noexcept frame, a
// terminate call) on the main flow still gets its log line and the pause. Other threads keep the
// default behaviour: the browser task and the connections are not covered.
[[noreturn]] void onTerminate() {
  if (std::this_thread::get_id() != gMainThread) {
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
  }
  crashed(currentFailureText());
  processLogger().closeFile();
  std::_Exit(0);
}

void armCrashGuard() {
  gMainThread = std::this_thread::get_id();
  gPreviousTerminate = std::set_terminate(onTerminate);
}

// Listens on the -addr text, or on a free loopback port when that fails. Null after both failed
// (already logged, the pause done).
std::unique_ptr<Listener> listenWithFallback(const std::string& addr) {
  auto first = Listener::listen(addr);
  if (first) return std::move(first.value());
  logLine("端口 " + addr + " 被占用，自动选择可用端口...");
  auto second = Listener::listen("127.0.0.1:0");
  if (second) return std::move(second.value());
  logLine("错误: 无法监听: " + second.error().message);
  waitExit();
  return nullptr;
}

// Steps after the crash guard. Returns the exit status.
// The process's collector and listener: made once, never destroyed, reachable from here.
Collector* processCollector = nullptr;
Listener* processListener = nullptr;

int runMain(const std::vector<std::string>& args, const std::string& program) {
  // The version follows the start line's text, so the log says which program wrote it.
  logLine("norvu-collector 启动中... 版本 " + std::string(programVersion()));

  FlagParse parsed = parseFlags(args, program);
  if (parsed.shouldExit()) {
    if (!parsed.logText.empty()) logLine(parsed.logText);
    processLogger().console().post(2, parsed.errText);
    return parsed.exitCode;
  }
  const Flags& flags = parsed.flags;
  // An export cut off by the end of an earlier process left its workbook (up to gigabytes) in the
  // temporary folder; no one else removes it.
  removeLeftoverWorkbooks(workbookTempDir());

  // The collector lives for the whole process: connection threads may still hold it when main
  // returns, so it is never destroyed.
  processCollector = newCollector(flags.sdogid).release();
  Collector& c = *processCollector;
  c.setLog(logFn());
  c.checkWorkingFolder();
  c.loadInterrupted();
  if (c.sdogID().empty())
    logLine("警告: 未配置 sdogid，请通过 $NORVU_SDOGID 环境变量、-sdogid 参数或控制台输入框指定");
  // Which proxy the lookups take and why: the first thing to know when none gets through.
  logLine(
      proxyLogLine(proxyEnvFromEnvironment(), std::string("http://") + lookupHost + kLookupPath));

  if (embeddedIndexHtml().empty()) {
    logLine("错误: 无法加载内嵌 web 资源: open web/index.html: file does not exist");
    waitExit();
    return 0;
  }
  Handler root = buildRoutes(c, logFn());

  // Like the collector, the listener is left alive: its connections outlive a failed serve().
  processListener = listenWithFallback(flags.addr).release();
  Listener* listener = processListener;
  if (!listener) return 0;

  const std::string bound = listener->boundAddress();
  if (auto hp = splitHostPort(bound); hp.ok()) c.setPort(std::atoi(hp->port.c_str()));
  const std::string url = "http://" + bound + "/";
  printBanner(url);
  logLine("监听地址: " + bound);
  if (!flags.noOpen) std::thread(openBrowser, url).detach();

  Error err = listener->serve(root, logFn(), consoleScreen());
  logLine("HTTP 服务异常退出: " + err.message);
  waitExit();
  return 0;
}

}  // namespace
}  // namespace norvu

int main(int argc, char** argv) {
  using namespace norvu;
  ignoreBrokenPipes();                     // a client that goes away must not end the program
  raiseDescriptorLimit();                  // every console connection holds a descriptor
  processLogger().openFile(kLogFileName);  // failure: standard error only, silently
  armCrashGuard();

  int status = 0;
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    status = runMain(args, argc > 0 ? argv[0] : "norvu-collector");
  } catch (const std::exception& e) {
    crashed(e.what());
  } catch (...) {
    crashed("unknown failure");
  }
  processLogger().console().flush(kConsoleFlushWait);  // the last lines, e.g. a flag error
  processLogger().closeFile();
  return status;
}
