// Load client for bench/load.sh: drives a running program's local API the way many consoles (or a
// hostile script) would, and prints its figures as "name value" lines.
//
//   load_client HOST:PORT stats   [pollers 50] [seconds 10] [interval_ms 0]
//   load_client HOST:PORT starts  [clients 200]
//   load_client HOST:PORT idle    [connections 500] [polls 200]
//   load_client HOST:PORT biglist [megabytes 20]
//   load_client HOST:PORT job JSON      (posts a start; status and reply)
//   load_client HOST:PORT stop          (posts a stop and waits until the job has ended)
//
// stats: each poller keeps one keep-alive connection and polls /api/stats (back to back, or once
// per interval like the console page); latencies in ms. starts: the clients connect first, then
// post the same start at once; counts of "started" and refused. idle: opens idle connections
// (every other one after a request) and then times fresh polls. biglist: posts a pasted list of
// that many megabytes and times the reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// main sets both before any mode runs and the client threads only read them, so they need no lock.
// The host has to be a dotted IPv4 address, because open() passes it to inet_pton, which resolves
// no names.
std::string gHost = "127.0.0.1";
int gPort = 0;

// One keep-alive client connection that reads replies framed by Content-Length or chunks.
class Conn {
 public:
  // Call once per object: a second call would overwrite fd_ and leak the first socket. After a
  // failed connect the descriptor stays in fd_ and the destructor closes it.
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(gPort));
    ::inet_pton(AF_INET, gHost.c_str(), &sa.sin_addr);
    // Without TCP_NODELAY, Nagle's algorithm could hold back a small write until earlier data is
    // acknowledged, and that wait would show up in the latencies.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The kernel may take only part of a large body, so the loop goes on from `off`. MSG_NOSIGNAL
  // turns a connection closed by the server into a false return; otherwise SIGPIPE would end the
  // whole client.
  bool send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Status of the next reply (0 on failure); its body in `body`.
  int read(std::string& body) {
    size_t headEnd;
    // buf_ may already hold bytes received along with the previous reply, so it is searched before
    // more is received.
    while ((headEnd = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return 0;
    const std::string head = buf_.substr(0, headEnd);
    buf_.erase(0, headEnd + 4);
    // In "HTTP/1.1 200 OK" the code starts at offset 9, and the length test makes sure its three
    // digits are there.
    const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    body.clear();
    // Header names are case-insensitive, hence the search in the lowered copy. The 17 skips the
    // CRLF and "content-length:". A reply with neither framing is taken to have an empty body.
    if (size_t cl = lower.find("\r\ncontent-length:"); cl != std::string::npos) {
      const size_t len = std::strtoull(lower.c_str() + cl + 17, nullptr, 10);
      while (buf_.size() < len)
        if (!fill()) return 0;
      body = buf_.substr(0, len);
      buf_.erase(0, len);
    } else if (lower.find("chunked") != std::string::npos) {
      // For "5\r\nhello\r\n", eol is 1 and len is 5: the loop waits for 10 bytes, appends 5 from
      // offset 3 and erases all 10. The closing "0\r\n\r\n" is erased too before the break, which
      // leaves buf_ at the start of the next reply.
      for (;;) {
        size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos)
          if (!fill()) return 0;
        const size_t len = std::strtoull(buf_.c_str(), nullptr, 16);
        while (buf_.size() < eol + 2 + len + 2)
          if (!fill()) return 0;
        body.append(buf_, eol + 2, len);
        buf_.erase(0, eol + 2 + len + 2);
        if (len == 0) break;
      }
    }
    return status;
  }
  // A failed send and a failed read both give 0, so callers need only compare with 200.
  int exchange(const std::string& request, std::string& body) {
    return send(request) ? read(body) : 0;
  }

 private:
  // Blocks until at least one byte arrives. An orderly close by the server (0) and an error both
  // return false, and no timeout is set.
  bool fill() {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }
  int fd_ = -1;
  std::string buf_;
};

// A POST carries Content-Length even when its body is empty, as for /api/stop, so the server knows
// that nothing follows; a GET without a body carries neither header.
std::string request(const char* method, const char* path, const std::string& body = "") {
  std::string r = std::string(method) + " " + path + " HTTP/1.1\r\nHost: " + gHost + ":" +
                  std::to_string(gPort) + "\r\n";
  if (!body.empty() || std::strcmp(method, "POST") == 0)
    r +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy because it sorts. The percentile is the element at index p * count: with 200
// samples, p99 is v[198]. An empty set prints zeros.
void printLatencies(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) {
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
  };
  std::printf("%s_count %zu\n%s_p50_ms %.3f\n%s_p90_ms %.3f\n%s_p99_ms %.3f\n%s_max_ms %.3f\n",
              name, v.size(), name, at(0.5), name, at(0.9), name, at(0.99), name,
              v.empty() ? 0.0 : v.back());
}

// Returns -1 if the reply has no such field; the 7 is the length of the searched key with its
// quotes and colon.
long long doneOf(const std::string& body) {
  const size_t at = body.find("\"done\":");
  return at == std::string::npos ? -1 : std::atoll(body.c_str() + at + 7);
}

int stats(int pollers, int seconds, int intervalMs) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  // Each thread appends only to its own inner vector, and these are read after the joins, so only
  // the failure count has to be atomic.
  std::vector<std::vector<double>> lat(static_cast<size_t>(pollers));
  std::atomic<int> failures{0};
  std::string body;
  Conn probe;
  const long long before =
      probe.open() && probe.exchange(request("GET", "/api/stats"), body) == 200 ? doneOf(body) : -1;
  std::vector<std::thread> threads;
  for (int i = 0; i < pollers; ++i) {
    threads.emplace_back([&, i] {
      Conn c;
      if (!c.open()) {
        ++failures;
        return;
      }
      const std::string req = request("GET", "/api/stats");
      std::string b;
      // Spreads the first polls over one interval: with 50 pollers and 1000 ms, poller 10 starts
      // at 200 ms.
      auto next = Clock::now() + std::chrono::milliseconds(intervalMs * i / std::max(pollers, 1));
      while (Clock::now() < until) {
        if (intervalMs > 0) std::this_thread::sleep_until(next);
        // The schedule advances by fixed steps and not from the end of the reply, so a slow reply
        // doesn't shift later polls; a late poller sends at once until it has caught up.
        next += std::chrono::milliseconds(intervalMs);
        const auto t0 = Clock::now();
        if (c.exchange(req, b) != 200) {
          // A poller gives up at its first failure, so the count is of pollers lost, not of
          // requests.
          ++failures;
          return;
        }
        lat[static_cast<size_t>(i)].push_back(ms(Clock::now() - t0));
      }
    });
  }
  for (auto& t : threads) t.join();
  const long long after =
      probe.exchange(request("GET", "/api/stats"), body) == 200 ? doneOf(body) : -1;
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  printLatencies("stats", all);
  std::printf("stats_failures %d\njob_lookups_per_s %.0f\n", failures.load(),
              static_cast<double>(after - before) / seconds);
  return failures.load() == 0 ? 0 : 1;
}

int starts(int clients) {
  const std::string body =
      R"({"mode":"range","start_body":"690900000000","end_body":"690900000999","concurrency":20,"delay_ms":60000})";
  // Counts every client, so one that failed to connect must still arrive; otherwise the others
  // would wait forever. That is why `ok` is tested only after the barrier.
  std::barrier go(clients);
  std::atomic<int> started{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      Conn c;
      const bool ok = c.open();
      const std::string req = request("POST", "/api/start", body);
      go.arrive_and_wait();
      std::string b;
      const int status = ok ? c.exchange(req, b) : 0;
      if (status == 200)
        ++started;
      else if (status == 400 && b.find("已有任务在运行") != std::string::npos)
        ++refused;
      else
        ++other;
    });
  }
  for (auto& t : threads) t.join();
  std::printf("starts_started %d\nstarts_refused_running %d\nstarts_other %d\n", started.load(),
              refused.load(), other.load());
  // Passes only if exactly one start won and every other client got the "already running" refusal;
  // a dropped connection counts as other and fails the run.
  return started == 1 && refused == clients - 1 ? 0 : 1;
}

int idle(int connections, int polls) {
  // Owns the idle connections until the function returns, so they stay open while the fresh polls
  // are timed.
  std::vector<std::unique_ptr<Conn>> held;
  std::string b;
  for (int i = 0; i < connections; ++i) {
    auto c = std::make_unique<Conn>();
    if (!c->open() || (i % 2 == 0 && c->exchange(request("GET", "/api/stats"), b) != 200)) {
      std::printf("idle_opened %d\n", i);
      return 1;
    }
    held.push_back(std::move(c));
  }
  std::vector<double> lat;
  for (int i = 0; i < polls; ++i) {
    // The clock starts before the connection is opened, so each figure includes the connect.
    const auto t0 = Clock::now();
    Conn c;
    if (!c.open() || c.exchange(request("GET", "/api/stats"), b) != 200) {
      std::printf("idle_poll_failed %d\n", i);
      return 1;
    }
    lat.push_back(ms(Clock::now() - t0));
  }
  std::printf("idle_connections %d\n", connections);
  printLatencies("idle_fresh_poll", lat);
  return 0;
}

int biglist(int megabytes) {
  std::string list;
  long long n = 0;
  // Counts 14 bytes a code, 13 digits and a newline, so 1 megabyte gives 74,899 codes. The newline
  // travels as the two-character JSON escape, which makes the request itself somewhat larger. The
  // last digit is fixed at 3, not computed.
  for (long long body = 690800000000; n * 14 < static_cast<long long>(megabytes) << 20; ++body, ++n)
    list += std::to_string(body * 10 + 3) + "\\n";
  const std::string json = R"({"mode":"list","delay_ms":60000,"list":")" + list + R"("})";
  Conn c;
  std::string b;
  // Building the list is left out of the time; connecting, uploading and waiting for the reply are
  // in it.
  const auto t0 = Clock::now();
  const int status = c.open() ? c.exchange(request("POST", "/api/start", json), b) : 0;
  std::printf("biglist_megabytes %d\nbiglist_barcodes %lld\nbiglist_status %d\nbiglist_ms %.0f\n",
              megabytes, n, status, ms(Clock::now() - t0));
  return status == 200 ? 0 : 1;
}

int job(const std::string& json) {
  Conn c;
  std::string b;
  const int status = c.open() ? c.exchange(request("POST", "/api/start", json), b) : 0;
  // Prints the reply as received, with no newline added; status 0 means the connection or the
  // exchange failed.
  std::printf("job_status %d\njob_reply %s", status, b.c_str());
  return status == 200 ? 0 : 1;
}

int stop() {
  Conn c;
  std::string b;
  if (!c.open() || c.exchange(request("POST", "/api/stop"), b) != 200) return 1;
  // The stop request has already been answered here, so stop_ms covers the wait from that answer
  // until stats report the job ended, in steps of about 10 ms. After 30 seconds it gives up with
  // 1.
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    if (c.exchange(request("GET", "/api/stats"), b) != 200) return 1;
    if (b.find("\"running\":false") != std::string::npos) {
      std::printf("stop_ms %.0f\n", ms(Clock::now() - t0));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 1;
}

int arg(int argc, char** argv, int i, int dflt) { return argc > i ? std::atoi(argv[i]) : dflt; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr, "usage: load_client HOST:PORT stats|starts|idle|biglist|job|stop [arguments...]\n");
    return 2;
  }
  const std::string hp = argv[1];
  gHost = hp.substr(0, hp.rfind(':'));
  gPort = std::atoi(hp.c_str() + hp.rfind(':') + 1);
  // Each connection takes a descriptor, and hundreds may be open at once. A process may raise its
  // soft limit as far as the hard limit without privileges.
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  const std::string mode = argv[2];
  if (mode == "stats")
    return stats(arg(argc, argv, 3, 50), arg(argc, argv, 4, 10), arg(argc, argv, 5, 0));
  if (mode == "starts") return starts(arg(argc, argv, 3, 200));
  if (mode == "idle") return idle(arg(argc, argv, 3, 500), arg(argc, argv, 4, 200));
  if (mode == "biglist") return biglist(arg(argc, argv, 3, 20));
  // Without the JSON argument this falls through to the unknown-mode message and exit code 2; the
  // modes themselves return 0 or 1.
  if (mode == "job" && argc > 3) return job(argv[3]);
  if (mode == "stop") return stop();
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
