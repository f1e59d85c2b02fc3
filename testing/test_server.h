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
#include <vector>

#include "http/http.h"
#include "http/server.h"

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
      listener_->serve(h, [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mu_);
        logs_.push_back(line);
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
    std::lock_guard<std::mutex> lock(mu_);
    return logs_;
  }

 private:
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};

// Sets (or, with nullopt, unsets) environment variables; restores them on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value);
  }

 private:
  static void set(const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace norvu::testing
