// The black-box harness: processes through posix_spawn with captured output, and a small HTTP/1.1
// client over a raw socket. POSIX only; the tests run where the program is built.
#include "testing/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

// Runs programs as child processes and observes them from outside, through exit codes, captured
// output, stdin and sockets. Process::spawn is the base; Program and Fake build on it and learn
// their child's address by polling its captured stdout for the line that announces it, so no port
// has to be agreed beforehand. HttpConn keeps received but unparsed bytes in one buffer, which
// lets several responses be read in turn from one connection, while the Http functions open a new
// connection for each request. A failed start or request still yields an object, without the
// address or with an error text, so callers must check it before going on.
extern char** environ;

namespace norvu::itest {

namespace fs = std::filesystem;

// ---- Files -------------------------------------------------------------------------------------

TmpfsDisk::TmpfsDisk(const std::string& path, const std::string& size) : path_(path) {
  fs::create_directories(path);
  // A refused mount, for example without the needed privilege, is only recorded in mounted_; the
  // path then stays a plain directory with no size limit.
  mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

TmpfsDisk::~TmpfsDisk() {
  // Unmounts only what the constructor mounted. MNT_DETACH takes the mount out of the tree at once
  // even if a process still has files open on it, where a plain unmount would fail as busy.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool TmpfsDisk::resize(const std::string& size) {
  // MS_REMOUNT changes the limit of the mount in place, so the files already on it stay.
  return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
}

// ---- Processes ---------------------------------------------------------------------------------

namespace {

// Polls done() every 10 ms until it holds, giveUp() holds or the time is up. The result is
// done()'s own answer, asked once more at the end: a child may write the awaited text and exit
// between the first check and giveUp(), and that text must still count.
bool waitUntil(const std::function<bool()>& done, const std::function<bool()>& giveUp,
               Duration timeout) {
  // Under Wine the allowance is tripled, so a 10 s timeout becomes 30 s. The steady clock keeps
  // changes of the system time out of it.
  auto deadline = std::chrono::steady_clock::now() + timeout * (underWine() ? 3 : 1);
  for (;;) {
    if (done()) return true;
    if (giveUp() || std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(10ms);
  }
}

// The caller's shell must not decide a test's account id or proxy.
const char* const kScrubbed[] = {"NORVU_SDOGID", "HTTP_PROXY",  "http_proxy",
                                 "HTTPS_PROXY",  "https_proxy", "NO_PROXY",
                                 "no_proxy",     "ALL_PROXY",   "all_proxy"};

// Builds the child's environment in three layers: the inherited variables, minus the scrubbed
// names, plus the test's changes. Because the changes come last, a test can still set a scrubbed
// name such as HTTP_PROXY itself. A change without a value removes the variable.
std::vector<std::string> childEnvironment(const EnvChanges& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; e++) {
    std::string_view kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first '=' separates, so "A=b=c" gives the name A and the value "b=c".
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const char* name : kScrubbed) env.erase(name);
  for (const auto& [name, value] : changes) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// "...<prefix>ADDR<end>..." -> ADDR, once the whole line has arrived.
std::optional<std::string> findAfter(const std::string& text, std::string_view prefix, char end) {
  auto at = text.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  auto from = at + prefix.size();
  // The output file may be read while the child is in the middle of a line. Without waiting for
  // the newline, a port 41234 could be taken for 412.
  auto nl = text.find('\n', from);
  if (nl == std::string::npos) return std::nullopt;
  auto stop = text.find(end, from);
  // An end character found only on a later line does not belong to this address, so the value then
  // stops at the newline.
  if (stop == std::string::npos || stop > nl) stop = nl;
  std::string v = text.substr(from, stop - from);
  while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
  return v;
}

}  // namespace

// Starts exe with its output going to files in a temporary directory owned by the Process. The
// result is never null: when the spawn fails, the reason goes to stderr and the object is returned
// without a pid.
std::unique_ptr<Process> Process::spawn(const std::string& exe,
                                        const std::vector<std::string>& args,
                                        const SpawnOptions& opts) {
  std::unique_ptr<Process> p(new Process());
  // Files instead of pipes: the child cannot block on a full pipe that nobody reads, and its
  // output can be read again and again, also after it has exited.
  p->capture_ = std::make_unique<TempDir>();
  const std::string out = p->capture_->file("stdout"), err = p->capture_->file("stderr");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipeFds[2] = {-1, -1};
  // O_CLOEXEC keeps both original pipe ends out of the child and of children spawned later; the
  // copy made as descriptor 0 survives the exec. If a child held the write end, closing stdinFd_
  // would not give the reader its end of file.
  if (opts.stdinPipe && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&fa, pipeFds[0], 0);
  } else {
    // Also taken when the pipe could not be made; stdinFd_ then ends up as -1 and writeStdin()
    // reports false.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  // With a console descriptor both streams go there and the capture files are not created.
  if (opts.consoleFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, opts.consoleFd, 1);
    posix_spawn_file_actions_adddup2(&fa, opts.consoleFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // The file actions run in the child before the exec, so a relative exe is looked up from
  // opts.cwd, not from the harness's directory.
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

  std::vector<std::string> argStore;
  argStore.push_back(exe);
  argStore.insert(argStore.end(), args.begin(), args.end());
  // argv and envp hold bare pointers into argStore and envStore. Both stores must be complete
  // before the pointers are taken, as growth could move the strings, and must live until
  // posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = childEnvironment(opts.env);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn does not search PATH, so exe has to be a path; findOnPath() can supply one. It
  // returns the error number itself, which is why rc and not errno is printed below.
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The read end belongs to the child alone. If the parent kept it open, writes after the child's
  // death would fill the pipe instead of failing.
  if (pipeFds[0] >= 0) ::close(pipeFds[0]);
  if (rc != 0) {
    std::cerr << "spawn " << exe << ": " << std::strerror(rc) << "\n";
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    return p;
  }
  p->pid_ = pid;
  p->stdinFd_ = pipeFds[1];
  return p;
}

// Stdin is closed first, then a child whose exit has not been seen is killed. The wait after the
// kill reaps it, so that no zombie is left behind.
Process::~Process() {
  closeStdin();
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(10s);
  }
}

std::string Process::stdoutText() const {
  return capture_ ? readFile(capture_->file("stdout")) : "";
}
std::string Process::stderrText() const {
  return capture_ ? readFile(capture_->file("stderr")) : "";
}

// Rereads the whole capture file at each poll, so text written before the call counts too. An
// exited child ends the wait early, since it can write nothing more.
bool Process::waitForOutput(std::string_view text, bool onStderr, Duration timeout) {
  return waitUntil(
      [&] { return (onStderr ? stderrText() : stdoutText()).find(text) != std::string::npos; },
      [&] { return !running(); }, timeout);
}

// Asking also reaps: waitpid hands out an exit status only once, so it is stored in status_ at
// that moment, and later calls answer from there without touching the pid.
bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Death by a signal is shown the way shells do it: SIGKILL, number 9, becomes 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  // 0 means the child has not changed state. An error from waitpid counts as not running, with
  // status_ left empty.
  return r == 0;
}

// Never gives up before the timeout and does not kill; an empty result means the exit has not been
// seen.
std::optional<int> Process::wait(Duration timeout) {
  waitUntil([&] { return !running(); }, [] { return false; }, timeout);
  return status_;
}

void Process::kill(int sig) {
  // The check comes first because a reaped pid may already belong to another process.
  if (running()) ::kill(pid_, sig);
}

// A pipe may take only part of the bytes at once, so the rest is offered again until all are
// written. Returns false when there is no open pipe, even for empty input.
bool Process::writeStdin(std::string_view bytes) {
  while (stdinFd_ >= 0 && !bytes.empty()) {
    auto n = ::write(stdinFd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return stdinFd_ >= 0;
}

void Process::closeStdin() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  // Resetting to -1 makes a second call harmless, as when a test closes stdin and the destructor
  // does so again.
  stdinFd_ = -1;
}

const std::string& programPath() {
  static const std::string path = [] {
    // The environment variable wins over the path compiled in, and an empty one counts as unset.
    // The choice is made on the first call and kept for the whole run, so changing the variable
    // later has no effect.
    const char* env = std::getenv("NORVU_BIN");
    return std::string(env && *env ? env : NORVU_BIN);
  }();
  return path;
}

bool underWine() {
  static const bool wine = programPath().ends_with(".exe");
  return wine;
}

// Turns a local absolute path into the form a program under Wine shows: "/tmp/a" becomes
// "Z:\tmp\a". Relative paths, and all paths outside Wine, come back unchanged.
std::string shownPath(const std::string& path) {
  if (!underWine() || path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string localPath(const std::string& shown) {
  if (!underWine() || shown.rfind("Z:\\", 0) != 0) return shown;
  // Drops only "Z:", since the backslash after it becomes the leading slash.
  std::string out = shown.substr(2);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

namespace {

// The program's command line: the wrapper's (when given), then wine64 for a .exe, then the program
// and its arguments.
std::unique_ptr<Process> spawnProgramUnder(const std::vector<std::string>& wrapper,
                                           const std::vector<std::string>& args,
                                           const SpawnOptions& opts) {
  std::vector<std::string> line = wrapper;
  SpawnOptions o = opts;
  if (underWine()) {
    const char* wine = std::getenv("NORVU_WINE");
    line.push_back(wine && *wine ? wine : "/usr/lib/wine/wine64");
    // Wine's own debug messages would land in the captured stderr among the program's lines. Any
    // WINEDEBUG entry from the test, even one that removes the variable, is respected.
    if (!o.env.count("WINEDEBUG")) o.env["WINEDEBUG"] = "-all";
  }
  line.push_back(programPath());
  line.insert(line.end(), args.begin(), args.end());
  // Whatever stands first is what gets executed. With the wrapper {"/usr/bin/env"}, program /p and
  // argument -x, env is spawned with the arguments /p and -x. The name is copied before erase()
  // removes it from the list.
  const std::string exe = line.front();
  line.erase(line.begin());
  return Process::spawn(exe, line, o);
}

}  // namespace

std::unique_ptr<Process> spawnProgram(const std::vector<std::string>& args,
                                      const SpawnOptions& opts) {
  return spawnProgramUnder({}, args, opts);
}

std::unique_ptr<Program> Program::start(const TempDir& dir, const std::vector<std::string>& args,
                                        const EnvChanges& env, bool stdinPipe, Duration timeout) {
  return startProgram({}, dir, args, env, stdinPipe, timeout);
}

std::unique_ptr<Program> Program::startUnder(const std::vector<std::string>& wrapper,
                                             const TempDir& dir,
                                             const std::vector<std::string>& args,
                                             const EnvChanges& env, Duration timeout) {
  return startProgram(wrapper, dir, args, env, false, timeout);
}

// Spawns the program in dir and waits until it prints its console address. The Program is returned
// even if that never happens, so that a test can still look at its output and exit code.
std::unique_ptr<Program> Program::startProgram(const std::vector<std::string>& wrapper,
                                               const TempDir& dir,
                                               const std::vector<std::string>& args,
                                               const EnvChanges& env, bool stdinPipe,
                                               Duration timeout) {
  std::unique_ptr<Program> p(new Program());
  p->proc_ = spawnProgramUnder(wrapper, args, SpawnOptions{dir.path(), env, stdinPipe});
  std::optional<std::string> hp;
  waitUntil(
      [&] { return (hp = findAfter(p->proc_->stdoutText(), "控制台: http://", '/')).has_value(); },
      [&] { return !p->proc_->running(); }, timeout);
  if (hp) {
    p->hostPort_ = *hp;
    p->url_ = "http://" + *hp + "/";
  }
  return p;
}

// Does the PATH search that Process::spawn leaves out and returns the first executable match, or
// an empty string. An unset PATH falls back to /usr/bin and /bin.
std::string findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    std::string candidate = std::string(dirs.substr(0, colon)) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return "";
}

int Program::port() const {
  // The last colon is the one before the port, also in "[::1]:8080". Without an address the port
  // is 0.
  auto colon = hostPort_.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(hostPort_.c_str() + colon + 1);
}

std::unique_ptr<Fake> Fake::start(const std::string& name, const std::vector<std::string>& args,
                                  const EnvChanges& env, Duration timeout) {
  std::unique_ptr<Fake> f(new Fake());
  // The empty cwd means no directory change: a fake runs in the harness's own working directory.
  f->proc_ =
      Process::spawn(std::string(NORVU_TOOLS_DIR) + "/" + name, args, SpawnOptions{"", env, false});
  std::optional<std::string> hp;
  waitUntil(
      [&] {
        return (hp = findAfter(f->proc_->stdoutText(), "listening on http://", '/')).has_value();
      },
      [&] { return !f->proc_->running(); }, timeout);
  if (hp) f->hostPort_ = *hp;
  return f;
}

namespace {

// A socket listening on 127.0.0.1 at a port the system picks; -1 on failure.
int listenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // sa carries port 0, which lets the system choose; getsockname then writes the chosen port back
  // into sa. The calls must stay in this order, and the first failure skips the rest while errno
  // still names it.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::cerr << "listen on 127.0.0.1:0: " << std::strerror(errno) << "\n";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(sa.sin_port);
  return fd;
}

// Sets a limit for each single receive or send, not for a whole exchange. 1500 ms becomes 1 s and
// 500000 µs. A timeout of 0 would mean no limit at all.
void setTimeouts(int fd, Duration timeout) {
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// The port stays taken as long as the object lives. Clients can connect to it, because the kernel
// completes connections for a listening socket, but nothing is accepted here.
PortHolder::PortHolder() { fd_ = listenLoopback(port_); }

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

RequestCatcher::RequestCatcher() { fd_ = listenLoopback(port_); }

RequestCatcher::~RequestCatcher() {
  if (fd_ >= 0) ::close(fd_);
}

// Takes one connection, reads until the blank line after the headers and closes without answering,
// so the client sees its request fail. Returns an empty string if nobody connects in time, and
// whatever arrived if the head is cut short.
std::string RequestCatcher::nextRequestHead(Duration timeout) {
  pollfd pfd{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return "";
  int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return "";
  setTimeouts(conn, timeout);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto n = ::recv(conn, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  ::close(conn);
  auto end = head.find("\r\n\r\n");
  // The 4 keeps the closing blank line in the result; body bytes received along with the head are
  // dropped.
  return end == std::string::npos ? head : head.substr(0, end + 4);
}

// ---- HTTP --------------------------------------------------------------------------------------

std::unique_ptr<HttpConn> HttpConn::connect(const std::string& hostPort, Duration timeout) {
  auto colon = hostPort.rfind(':');
  if (colon == std::string::npos) return nullptr;
  std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  // getaddrinfo wants an IPv6 address without its brackets: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return nullptr;
  int fd = -1;
  // A name such as localhost may resolve to both an IPv6 and an IPv4 address; the first one that
  // accepts the connection is used.
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) return nullptr;
  setTimeouts(fd, timeout);
  return std::unique_ptr<HttpConn>(new HttpConn(fd));
}

HttpConn::~HttpConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the whole test run instead of returning an error.
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends one batch of bytes to buf_. Close, error and timeout all set eof_, which is never
// cleared here, so after one timeout later reads get only what is already buffered.
bool HttpConn::fill() {
  if (eof_) return false;
  char chunk[65536];
  for (;;) {
    auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

namespace {

std::string trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Parses from the front of buf_; on success the response's bytes are moved from buf_ to `raw`.
HttpResponse HttpConn::read(bool headRequest) {
  HttpResponse r;
  // pos marks how far this response has been parsed; buf_ itself is cut only at the very end. A
  // failed read therefore leaves all bytes in place and shows them in r.raw.
  size_t pos = 0;
  auto need = [&](size_t n) {
    while (buf_.size() < pos + n)
      if (!fill()) return false;
    return true;
  };
  auto line = [&](std::string& out) {  // one CRLF- (or LF-) terminated line
    size_t nl;
    while ((nl = buf_.find('\n', pos)) == std::string::npos)
      if (!fill()) return false;
    out = buf_.substr(pos, nl - pos);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    pos = nl + 1;
    return true;
  };
  // Status 0 marks a response that could not be read in full, even if its status line was fine;
  // headers parsed so far stay in r.
  auto failWith = [&](std::string why) {
    r.status = 0;
    r.error = std::move(why);
    r.raw = buf_;
    return r;
  };

  std::string statusLine;
  if (!line(statusLine)) return failWith("no status line (connection closed or timed out)");
  auto sp1 = statusLine.find(' ');
  if (sp1 == std::string::npos) return failWith("bad status line: " + statusLine);
  r.version = statusLine.substr(0, sp1);
  // For "HTTP/1.1 404 Not Found" atoi stops at the second space and gives 404; the reason is the
  // rest, "Not Found".
  r.status = std::atoi(statusLine.c_str() + sp1 + 1);
  auto sp2 = statusLine.find(' ', sp1 + 1);
  if (sp2 != std::string::npos) r.reason = statusLine.substr(sp2 + 1);
  for (;;) {
    std::string h;
    if (!line(h)) return failWith("headers cut short");
    if (h.empty()) break;
    auto colon = h.find(':');
    if (colon == std::string::npos) return failWith("bad header line: " + h);
    r.headers.add(h.substr(0, colon), trimSpace(std::string_view(h).substr(colon + 1)));
  }

  // These responses end at the blank line whatever their headers say. A HEAD reply may announce
  // the page's Content-Length, and waiting for those bytes would last until the timeout.
  const bool noBody = headRequest || r.status / 100 == 1 || r.status == 204 || r.status == 304;
  if (noBody) {
  } else if (iequals(r.headers.get("Transfer-Encoding"), "chunked")) {
    r.chunked = true;
    for (;;) {
      std::string sizeLine;
      if (!line(sizeLine)) return failWith("chunk size cut short");
      // strtoul stops at the first character that is not a hex digit, so a chunk extension is
      // ignored: "1a;x=y" gives 26.
      size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
      if (size == 0) {
        std::string trailer;
        do {
          if (!line(trailer)) return failWith("trailer cut short");
        } while (!trailer.empty());
        break;
      }
      // The 2 covers the CR LF after the data: for "5", "hello" is awaited with its line end, 7
      // bytes. The line end is skipped but not added to the body.
      if (!need(size + 2)) return failWith("chunk cut short");
      r.body.append(buf_, pos, size);
      pos += size + 2;
    }
  } else if (r.headers.has("Content-Length")) {
    size_t len = std::strtoull(r.headers.get("Content-Length").c_str(), nullptr, 10);
    if (!need(len)) return failWith("body cut short");
    // Takes exactly the announced length. Bytes beyond it are the start of the next response on a
    // kept-alive connection and stay in buf_.
    r.body = buf_.substr(pos, len);
    pos += len;
  } else {
    // With neither header the body runs until the connection closes, so such a response takes
    // everything that is left.
    while (fill()) {
    }
    r.body = buf_.substr(pos);
    pos = buf_.size();
  }
  r.raw = buf_.substr(0, pos);
  buf_.erase(0, pos);
  return r;
}

HttpResponse HttpConn::exchange(std::string_view request, bool headRequest) {
  if (!send(request)) {
    HttpResponse r;
    r.error = "send failed: " + std::string(std::strerror(errno));
    return r;
  }
  return read(headRequest);
}

// A reset counts as closed as well, since a server that closes with request bytes still unread may
// send one. A timeout gives false. The new timeout stays in force for the connection afterwards.
bool HttpConn::closedByPeer(Duration timeout) {
  setTimeouts(fd_, timeout);
  char c;
  for (;;) {
    auto n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    buf_.push_back(c);  // unexpected bytes: keep them for a later read()
  }
}

std::string requestText(std::string_view method, std::string_view target,
                        const std::string& hostPort,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  bool hostGiven = false;
  for (const auto& [name, value] : headers) hostGiven = hostGiven || iequals(name, "Host");
  if (!hostGiven) out += "Host: " + hostPort + "\r\n";
  for (const auto& [name, value] : headers) {
    // An empty Host value is the way to ask for a request with no Host line: it suppresses the
    // default above and is itself left out.
    if (iequals(name, "Host") && value.empty()) continue;
    out += name + ": " + value + "\r\n";
  }
  // A POST announces its length even when the body is empty, so the server knows that nothing
  // follows.
  if (!body.empty() || method == "POST")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

HttpResponse Http::raw(const std::string& hostPort, std::string_view bytes, bool headRequest) {
  auto conn = HttpConn::connect(hostPort);
  if (!conn) {
    HttpResponse r;
    r.error = "cannot connect to " + hostPort;
    return r;
  }
  return conn->exchange(bytes, headRequest);
}

HttpResponse Http::request(const std::string& hostPort, std::string_view method,
                           std::string_view target, const HeaderList& headers,
                           std::string_view body) {
  // The HEAD flag has to go along, as the response alone does not show that its body is missing on
  // purpose.
  return raw(hostPort, requestText(method, target, hostPort, headers, body), method == "HEAD");
}

HttpResponse Http::get(const std::string& hostPort, std::string_view target,
                       const HeaderList& headers) {
  return request(hostPort, "GET", target, headers);
}

HttpResponse Http::post(const std::string& hostPort, std::string_view target, std::string_view body,
                        const HeaderList& headers) {
  return request(hostPort, "POST", target, headers, body);
}

// ---- Log lines ---------------------------------------------------------------------------------

std::vector<std::string> splitLines(std::string_view text) {
  // A closing newline adds no empty last line, but blank lines in between are kept: "a\n\nb\n"
  // gives "a", "" and "b".
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> logMessage(std::string_view line) {
  // In the shape d stands for any digit, and every other character must match exactly.
  constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); i++) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return std::nullopt;
  }
  // Reads two digits as a number, "07" as 7. It relies on the loop above having proved that they
  // are digits.
  auto num = [&](size_t at) { return (line[at] - '0') * 10 + (line[at + 1] - '0'); };
  // The offsets are month 5, day 8, hour 11, minute 14 and second 17. Second 60 is let through, as
  // in a leap second; the day is not checked against the month.
  if (num(5) < 1 || num(5) > 12 || num(8) < 1 || num(8) > 31 || num(11) > 23 || num(14) > 59 ||
      num(17) > 60)
    return std::nullopt;
  return std::string(line.substr(shape.size()));
}

std::vector<std::string> logMessages(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& l : splitLines(text)) {
    auto m = logMessage(l);
    // A line without a valid stamp is kept and marked rather than dropped, so the result has one
    // entry per line and a comparison shows where the bad one stood.
    out.push_back(m ? *m : "<bad stamp> " + l);
  }
  return out;
}

}  // namespace norvu::itest
