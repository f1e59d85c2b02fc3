// Test helpers: an in-process HTTP server on a free loopback port (its log lines kept), and a
// scoped change of environment variables (the clients read the proxy variables per request).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http.h"
#include "http/server.h"
#include "platform/env.h"

namespace norvu::testing {

class TestServer {
 public:
  explicit TestServer(Handler h) {
    auto l = Listener::listen("127.0.0.1:0");
    if (!l) {
      ADD_FAILURE() << "listen: " << l.error().message;
      return;
    }
    listener_ = std::move(*l);
    thread_ = std::thread([this, h = std::move(h)] {
      listener_->serve(h, [log = log_](const std::string& line) {
        std::lock_guard<std::mutex> lock(log->mu);
        log->lines.push_back(line);
      });
    });
  }
  ~TestServer() {
    if (!listener_) return;
    listener_->close();
    thread_.join();
  }
  std::string addr() const { return listener_ ? listener_->boundAddress() : "127.0.0.1:1"; }
  std::string url(const std::string& path) const { return "http://" + addr() + path; }
  unsigned short port() const {
    const std::string a = addr();
    return static_cast<unsigned short>(std::stoi(a.substr(a.rfind(':') + 1)));
  }
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(log_->mu);
    return log_->lines;
  }

 private:
  // A connection's thread may outlive the server by a moment (a client that gave up leaves its
  // handler running), so what it logs goes to a log it shares, not into this object.
  struct Log {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

// Sets (or, with nullopt, unsets) environment variables in the order given; restores them on
// destruction, in reverse order. On Windows names ignore case, so HTTP_PROXY and http_proxy are one
// variable there: list the unset of one spelling before the set of the other.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);  // all read before any is changed
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    for (const auto& [name, value] : vars) set(name, value);
  }
  ScopedEnv(ScopedEnv&& o) noexcept : saved_(std::move(o.saved_)) { o.saved_.clear(); }
  ScopedEnv& operator=(ScopedEnv&& o) noexcept {
    restore();
    saved_ = std::move(o.saved_);
    o.saved_.clear();
    return *this;
  }
  ~ScopedEnv() { restore(); }

 private:
  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
    saved_.clear();
  }
  static void set(const std::string& name, const std::optional<std::string>& v) {
    if (v)
      setEnv(name, *v);
    else
      unsetEnv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace norvu::testing
