// The HTTP client of one import into the goods archive system: a fresh libcurl handle per import
// (so nothing, no connection, cookie or token, outlives it), a time limit per exchange covering
// connect, send, wait and the whole answer body, http and https only, no cookies, and the proxy
// variables read the same way as for the lookups.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/http_answer.h"

namespace norvu {

// A request body read piece by piece as the client sends it, so that a large upload passes
// through a few kilobytes of memory: its length is known before the first byte goes (the request
// carries it as Content-Length), and it can start over when a redirect sends it again.
class UploadSource {
 public:
  virtual ~UploadSource() = default;
  virtual int64_t size() const = 0;
  // Up to n bytes into buf; 0 once size() bytes have been given. An Error ends the upload, and
  // the post hands it back.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // Back to the first byte; false when the source cannot.
  virtual bool rewind() = 0;
};

// A body held in memory (the login's few bytes).
class TextSource : public UploadSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  int64_t size() const override { return static_cast<int64_t>(text_.size()); }
  Result<size_t> read(char* buf, size_t n) override;
  bool rewind() override {
    at_ = 0;
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

class ImportClient {
 public:
  explicit ImportClient(std::chrono::milliseconds limit = std::chrono::seconds(60));
  ~ImportClient();
  ImportClient(const ImportClient&) = delete;
  ImportClient& operator=(const ImportClient&) = delete;

  // POSTs the body with the given header lines ("Name: value"). An answer of any status is a
  // success; no answer (bad address, unsupported scheme, refused, time limit) is an Error whose
  // message is the client's error text, of kind Unreachable; a source that fails hands back its
  // own Error.
  Result<HttpAnswer> post(const std::string& url, const std::vector<std::string>& headers,
                          UploadSource& body);
  Result<HttpAnswer> post(const std::string& url, const std::vector<std::string>& headers,
                          std::string_view body) {
    TextSource text(body);
    return post(url, headers, text);
  }
  // libcurl's code of the last post that got no answer (0 when it got one), for the Chinese the
  // console shows beside the client's text.
  int failureCode() const { return failureCode_; }

 private:
  void* curl_ = nullptr;
  std::chrono::milliseconds limit_;
  int failureCode_ = 0;
};

}  // namespace norvu
