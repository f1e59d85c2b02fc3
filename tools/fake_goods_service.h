// A stand-in for the goods archive system, for tests and the demo: a login that hands out bearer
// tokens, and an NDJSON import that stores products by barcode and answers with counts. It can
// misbehave on demand (wrong status, missing token, error objects, HTML pages, slowness), and it
// keeps what it was sent so tests can check the exchange byte for byte.
//
//   POST /api/login          {"username":..,"password":..} -> 200 {"token":"tok-<n>"}
//                            wrong credentials -> 401 {"error":{"message":"用户名或密码错误"}}
//   POST /api/import/norvu   Authorization: Bearer <token> -> 200
//   {"loaded":n,"skipped":n,"errored":n}
//                            (skipped: barcode already held; errored: a line that does not parse
//                            or has no barcode); no valid token -> 401 {"error":"未授权"}
//   GET  /last-upload        the body of the last import, byte for byte
//   GET  /requests           JSON array of the requests received (method, target, path, headers,
//                            and the body of every request but the imports), oldest first
//
// Both API paths are also answered under any path prefix ("/goods/api/login"), as a deployment
// behind a reverse proxy would be.
//
// Header-only because every tools/*.cpp becomes a program of its own; unit tests include it too.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http/http.h"
#include "tools/fake_json.h"

namespace norvu::fake {

struct GoodsOptions {
  std::map<std::string, std::string> users{{"admin", "admin123"}};
  // Login misbehaviour: "" (normal), "403-with-token", "no-token", "error-message",
  // "error-no-message", "token-and-error" (200, a token and an error object), "html".
  std::string loginMode;
  int loginSlowMs = 0;
  // Upload misbehaviour: "" (normal), "422", "html", "drop" (the connection closes without an
  // answer).
  std::string uploadMode;
  int uploadSlowMs = 0;
};

// "admin:secret,bob:pw" -> users. False on an entry without ':' or with an empty name.
inline bool parseUsers(std::string_view spec, std::map<std::string, std::string>& out) {
  out.clear();
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view entry = spec.substr(0, comma);
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    out[std::string(entry.substr(0, colon))] = std::string(entry.substr(colon + 1));
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  return !out.empty();
}

// "slow:<ms>" sets the delay; any other word must be one of `modes`.
inline bool parseMode(std::string_view v, std::initializer_list<std::string_view> modes,
                      std::string& mode, int& slowMs) {
  if (v.substr(0, 5) == "slow:") {
    std::string ms(v.substr(5));
    if (ms.empty() || ms.find_first_not_of("0123456789") != std::string::npos) return false;
    slowMs = std::stoi(ms);
    return true;
  }
  for (auto m : modes) {
    if (v == m) {
      mode = std::string(v);
      return true;
    }
  }
  return false;
}

class FakeGoods {
 public:
  explicit FakeGoods(GoodsOptions o) : opt_(std::move(o)) {}

  Handler handler() {
    return [this](ResponseWriter& w, const Request& r) { serve(w, r); };
  }

  void serve(ResponseWriter& w, const Request& r) {
    std::string_view path = r.path;
    bool login = endsWith(path, "/api/login");
    bool upload = endsWith(path, "/api/import/norvu");
    if (r.method == "GET" && path == "/requests") return reply(w, 200, requestsJSON());
    if (r.method == "GET" && path == "/last-upload") {
      std::lock_guard<std::mutex> lock(mu_);
      w.header().set("Content-Type", "application/x-ndjson");
      w.writeHeader(200);
      w.write(lastUpload_);
      return;
    }
    record(r, upload);
    if (!login && !upload) return reply(w, 404, R"({"error":"not found"})");
    if (r.method != "POST") return reply(w, 405, R"({"error":"method"})");
    if (login) return handleLogin(w, r);
    handleUpload(w, r);
  }

 private:
  static bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
  }

  static void reply(ResponseWriter& w, int status, std::string_view json) {
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(status);
    w.write(std::string(json) + "\n");
  }

  static void sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  void record(const Request& r, bool upload) {
    std::string e = "{\"method\":";
    appendPlainJSONString(e, r.method, true);
    e += ",\"target\":";
    appendPlainJSONString(e, r.target, true);
    e += ",\"path\":";
    appendPlainJSONString(e, r.path, true);
    e += ",\"headers\":[";
    bool first = true;
    for (const auto& [name, value] : r.headers.fields()) {
      if (!first) e += ',';
      first = false;
      e += '[';
      appendPlainJSONString(e, name, true);
      e += ',';
      appendPlainJSONString(e, value, true);
      e += ']';
    }
    e += "],\"body\":";
    appendPlainJSONString(e, upload ? std::string_view() : std::string_view(r.body), true);
    e += '}';
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(std::move(e));
  }

  std::string requestsJSON() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out = "[";
    for (size_t i = 0; i < log_.size(); i++) {
      if (i) out += ',';
      out += log_[i];
    }
    return out + "]";
  }

  std::string newToken() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string t = "tok-" + std::to_string(++tokenCount_);
    tokens_.insert(t);
    return t;
  }

  void handleLogin(ResponseWriter& w, const Request& r) {
    sleepMs(opt_.loginSlowMs);
    const std::string& mode = opt_.loginMode;
    if (mode == "html") {
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(200);
      w.write("<!DOCTYPE html><html><body><h1>登录</h1></body></html>\n");
      return;
    }
    if (mode == "error-message") return reply(w, 403, R"({"error":{"message":"账号已停用"}})");
    if (mode == "error-no-message") return reply(w, 401, R"({"error":{}})");
    if (mode == "no-token") return reply(w, 200, R"({"token":""})");

    std::string user, pass;
    simdjson::dom::parser parser;
    if (!readStringMember(parser, r.body, "username", user) ||
        !readStringMember(parser, r.body, "password", pass)) {
      return reply(w, 400, R"({"error":{"message":"请求格式错误"}})");
    }
    auto it = opt_.users.find(user);
    if (it == opt_.users.end() || it->second != pass) {
      return reply(w, 401, R"({"error":{"message":"用户名或密码错误"}})");
    }
    std::string token = newToken();
    if (mode == "403-with-token") return reply(w, 403, "{\"token\":\"" + token + "\"}");
    if (mode == "token-and-error") {
      return reply(w, 200,
                   "{\"error\":{\"message\":\"密码即将过期\"},\"token\":\"" + token + "\"}");
    }
    reply(w, 200, "{\"token\":\"" + token + "\"}");
  }

  bool authorised(const Request& r) {
    std::string auth = r.headers.get("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) return false;
    std::lock_guard<std::mutex> lock(mu_);
    return tokens_.count(auth.substr(7)) > 0;
  }

  void handleUpload(ResponseWriter& w, const Request& r) {
    if (!authorised(r)) return reply(w, 401, R"({"error":"未授权"})");
    {
      std::lock_guard<std::mutex> lock(mu_);
      lastUpload_ = r.body;
    }
    sleepMs(opt_.uploadSlowMs);
    if (opt_.uploadMode == "422") {
      return reply(w, 422, R"({"error":{"message":"数据校验失败"},"loaded":0})");
    }
    if (opt_.uploadMode == "drop")
      throw std::runtime_error("fake-goods: upload dropped on purpose");
    if (opt_.uploadMode == "html") {
      w.header().set("Content-Type", "text/html");
      w.writeHeader(500);
      w.write("<html><body>Internal Server Error</body></html>\n");
      return;
    }
    long loaded = 0, skipped = 0, errored = 0;
    simdjson::dom::parser parser;
    std::string_view body = r.body;
    while (!body.empty()) {
      size_t lf = body.find('\n');
      std::string_view line = body.substr(0, lf);
      body.remove_prefix(lf == std::string_view::npos ? body.size() : lf + 1);
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      std::string barcode;
      if (!readStringMember(parser, line, "barcode", barcode) || barcode.empty()) {
        errored++;
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (products_.emplace(barcode, std::string(line)).second) {
        loaded++;
      } else {
        skipped++;
      }
    }
    reply(w, 200,
          "{\"loaded\":" + std::to_string(loaded) + ",\"skipped\":" + std::to_string(skipped) +
              ",\"errored\":" + std::to_string(errored) + "}");
  }

  GoodsOptions opt_;
  std::mutex mu_;
  long tokenCount_ = 0;
  std::set<std::string> tokens_;
  std::map<std::string, std::string> products_;  // barcode -> line
  std::string lastUpload_;
  std::vector<std::string> log_;
};

}  // namespace norvu::fake
