// Helpers for the black-box tests: they start the real program (NORVU_BIN) and the fake peers
// (NORVU_TOOLS_DIR/fake-central, /fake-goods) as separate processes and talk to them over HTTP,
// exactly as the console page and the outside services do. Nothing here reaches into the
// program's insides.
//
// Typical use:
//
//   TempDir dir;                                   // fresh working directory, removed afterwards
//   dir.write("collected.txt", "6901028941068\n");
//   auto app = Program::start(dir, {"-no-open"}, {{"NORVU_SDOGID", "u1"}});
//   ASSERT_TRUE(app->ready()) << app->stderrText();
//   HttpResponse r = Http::get(app->hostPort(), "/api/stats");
//   EXPECT_EQ(r.status, 200);
//
//   auto fake = Fake::start("fake-central", {"-hit-rate", "1"});
//   ASSERT_TRUE(fake->ready());
//   auto app2 = Program::start(dir, {"-no-open", "-addr", "127.0.0.1:0"},
//                              {{"HTTP_PROXY", fake->url()}});
//
// Every process is killed (SIGKILL) and reaped when its object is destroyed. Programs start with
// standard input at end of input (/dev/null) unless asked for a pipe, and with NORVU_SDOGID and
// the proxy variables removed from the inherited environment, so the caller's shell does not leak
// into a test; pass them in `env` when a test needs them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "http/http.h"
#include "testing/temp_dir.h"

// Whether the program and the tests run under a sanitizer, whose runtime slows them and keeps
// memory of its own. GCC says so with __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__, clang (which
// builds the tsan preset) only through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define NORVU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVU_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NORVU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVU_ASAN 1
#endif
#endif

namespace norvu::itest {

using testing::fileExists;
using testing::readFile;
using testing::writeFile;

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// ---- Files -------------------------------------------------------------------------------------

using testing::TempDir;

// A tmpfs of `size` (mount's size= text, e.g. "64k") on `path`, created if missing, for a test that
// needs a disk to fill up; unmounted when it goes. Mounting needs root: tests skip without it.
class TmpfsDisk {
 public:
  TmpfsDisk(const std::string& path, const std::string& size);
  ~TmpfsDisk();
  TmpfsDisk(const TmpfsDisk&) = delete;
  TmpfsDisk& operator=(const TmpfsDisk&) = delete;
  bool mounted() const { return mounted_; }
  bool resize(const std::string& size);  // room again, keeping what is there

 private:
  std::string path_;
  bool mounted_ = false;
};

// ---- Reading replies ---------------------------------------------------------------------------

// A member of a parsed reply: its text, or "<missing>"; its integer, or -1.
inline std::string str(simdjson::dom::element e, std::string_view key) {
  std::string_view v;
  return e[key].get_string().get(v) ? std::string("<missing>") : std::string(v);
}

inline int64_t num(simdjson::dom::element e, std::string_view key) {
  int64_t v = -1;
  return e[key].get_int64().get(v) ? -1 : v;
}

// The path of a program found on PATH, "" when there is none (tests that need it skip).
std::string findOnPath(std::string_view name);

// ---- Processes ---------------------------------------------------------------------------------

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct SpawnOptions {
  std::string cwd;         // working directory; "" keeps the test's
  EnvChanges env;          // applied on top of the inherited environment
  bool stdinPipe = false;  // false: standard input is /dev/null
  // When set, standard output and error both go to this descriptor (the caller keeps and closes
  // it) instead of the capture files: a console the test controls, e.g. one that takes nothing.
  int consoleFd = -1;
};

// A child process whose standard output and error are captured to files (outside its working
// directory), readable at any time while it runs.
class Process {
 public:
  static std::unique_ptr<Process> spawn(const std::string& exe,
                                        const std::vector<std::string>& args,
                                        const SpawnOptions& opts);
  ~Process();  // SIGKILL and reap when still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string stdoutText() const;
  std::string stderrText() const;

  // Polls until `text` appears on standard output (or standard error when `onStderr`), the
  // process ends, or the time is up. True when the text appeared.
  bool waitForOutput(std::string_view text, bool onStderr = false, Duration timeout = 10s);
  // Waits for the process to end; the exit status (or 128 + signal), nullopt on time-out.
  std::optional<int> wait(Duration timeout = 10s);
  bool running();
  void kill(int sig);
  // Standard input (only with stdinPipe): write bytes, or close it (end of input).
  bool writeStdin(std::string_view bytes);
  void closeStdin();

 private:
  Process() = default;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::optional<int> status_;
  std::unique_ptr<TempDir> capture_;
};

// The program under test: $NORVU_BIN when set, else the one built beside the tests. A Windows
// program (a .exe) runs under wine64 ($NORVU_WINE, default /usr/lib/wine/wine64); then every wait
// of the harness allows three times as long, since Wine starts processes and libraries slowly.
const std::string& programPath();
bool underWine();
// A path of this machine as the program shows it: unchanged, or in Wine's form (Z:\tmp\x).
std::string shownPath(const std::string& path);
// The other way: a path the program showed, as this machine names the file.
std::string localPath(const std::string& shown);
// Starts the program itself (through Wine for a .exe) with the given arguments.
std::unique_ptr<Process> spawnProgram(const std::vector<std::string>& args,
                                      const SpawnOptions& opts);

// The program under test, started in a working directory.
class Program {
 public:
  // Starts the program (programPath()) in `dir` and waits (up to `timeout`) for the banner's
  // console line. The program's own flags are passed as given; add "-no-open" yourself (no browser
  // in tests).
  static std::unique_ptr<Program> start(const TempDir& dir, const std::vector<std::string>& args,
                                        const EnvChanges& env = {}, bool stdinPipe = false,
                                        Duration timeout = 10s);

  // Like start, with the program run by another program: `wrapper` is that program's path and its
  // arguments, which the program (through wine64 for a .exe) and `args` follow
  // ({"/usr/bin/prlimit", "--nofile=64"}).
  static std::unique_ptr<Program> startUnder(const std::vector<std::string>& wrapper,
                                             const TempDir& dir,
                                             const std::vector<std::string>& args,
                                             const EnvChanges& env = {}, Duration timeout = 10s);

  // True once the banner's console URL was read.
  bool ready() const { return !url_.empty(); }
  const std::string& url() const { return url_; }            // "http://127.0.0.1:41234/"
  const std::string& hostPort() const { return hostPort_; }  // "127.0.0.1:41234"
  int port() const;
  Process& process() { return *proc_; }
  std::string stdoutText() const { return proc_->stdoutText(); }
  std::string stderrText() const { return proc_->stderrText(); }

 private:
  static std::unique_ptr<Program> startProgram(const std::vector<std::string>& wrapper,
                                               const TempDir& dir,
                                               const std::vector<std::string>& args,
                                               const EnvChanges& env, bool stdinPipe,
                                               Duration timeout);
  std::unique_ptr<Process> proc_;
  std::string url_, hostPort_;
};

// A fake peer from NORVU_TOOLS_DIR ("fake-central", "fake-goods"), started and waited for until it
// prints "listening on http://ADDR".
class Fake {
 public:
  static std::unique_ptr<Fake> start(const std::string& name,
                                     const std::vector<std::string>& args = {},
                                     const EnvChanges& env = {}, Duration timeout = 10s);
  bool ready() const { return !hostPort_.empty(); }
  const std::string& hostPort() const { return hostPort_; }  // "127.0.0.1:40001"
  std::string url() const { return "http://" + hostPort_; }  // no trailing slash
  Process& process() { return *proc_; }

 private:
  std::unique_ptr<Process> proc_;
  std::string hostPort_;
};

// Holds a TCP port on 127.0.0.1 (bound and listening, never accepting) until destroyed, so a test
// can make the program's first listen fail.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  int port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Stands in for a peer the program calls (the lookup service through HTTP_PROXY, the goods
// archive system): listens on 127.0.0.1, and hands a test the head of each request it receives
// ("GET http://host/path?query HTTP/1.1\r\nHost: ...\r\n\r\n"). It never answers; the
// connection is closed after the head was read.
class RequestCatcher {
 public:
  RequestCatcher();
  ~RequestCatcher();
  RequestCatcher(const RequestCatcher&) = delete;
  RequestCatcher& operator=(const RequestCatcher&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The head of the next request; "" when none arrived in time.
  std::string nextRequestHead(Duration timeout = 10s);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// ---- HTTP --------------------------------------------------------------------------------------

struct HttpResponse {
  int status = 0;  // 0 when no response could be read (see `error`)
  std::string reason;
  std::string version;  // "HTTP/1.1"
  Headers headers;      // names compared without regard to case
  std::string body;     // decoded (chunked transfer undone)
  std::string raw;      // the bytes as received: status line, headers and body
  bool chunked = false;
  std::string error;  // why reading failed, "" on success
  bool ok() const { return status != 0; }
};

// One client connection that sends exact bytes, so tests can send what a browser never would
// (lower-case methods, unclean paths, odd headers) and several requests on one keep-alive
// connection. Reads time out after `timeout` (default 10 s) so a hung server fails the test.
class HttpConn {
 public:
  static std::unique_ptr<HttpConn> connect(const std::string& hostPort, Duration timeout = 10s);
  ~HttpConn();
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;

  bool send(std::string_view bytes);
  // Reads one response; the body is framed by Content-Length, chunked encoding, or the close of
  // the connection. `headRequest`: the response has no body whatever its headers say.
  HttpResponse read(bool headRequest = false);
  HttpResponse exchange(std::string_view request, bool headRequest = false);
  // True when the server closed the connection (end of stream) within the time.
  bool closedByPeer(Duration timeout = 2s);

 private:
  explicit HttpConn(int fd) : fd_(fd) {}
  bool fill();  // reads more bytes into buf_; false at end or error
  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// Builds request bytes: "<method> <target> HTTP/1.1", Host (unless `headers` has one; an empty
// Host value in `headers` leaves the field out), the given headers in order, Content-Length when
// there is a body (or the method is POST), then the body.
std::string requestText(std::string_view method, std::string_view target,
                        const std::string& hostPort,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string_view body = {});

// One request on a fresh connection.
struct Http {
  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  static HttpResponse get(const std::string& hostPort, std::string_view target,
                          const HeaderList& headers = {});
  static HttpResponse post(const std::string& hostPort, std::string_view target,
                           std::string_view body,
                           const HeaderList& headers = {{"Content-Type", "application/json"}});
  static HttpResponse request(const std::string& hostPort, std::string_view method,
                              std::string_view target, const HeaderList& headers = {},
                              std::string_view body = {});
  // Sends the exact bytes on a fresh connection and reads one response.
  static HttpResponse raw(const std::string& hostPort, std::string_view bytes,
                          bool headRequest = false);
};

// ---- Log lines ---------------------------------------------------------------------------------

// The log file's lines, and each line's message with the "YYYY/MM/DD HH:MM:SS " stamp checked and
// removed (nullopt for a line without a well-formed stamp).
std::vector<std::string> splitLines(std::string_view text);
std::optional<std::string> logMessage(std::string_view line);
// The messages of every line in `text`; a line with a bad stamp becomes "<bad stamp> <line>".
std::vector<std::string> logMessages(std::string_view text);

}  // namespace norvu::itest
