// The HTTP client of one import into the goods archive system: a fresh libcurl handle per import
// (so nothing, no connection, cookie or token, outlives it), a time limit per exchange covering
// connect, send, wait and the whole answer body, http and https only, no cookies, and the proxy
// variables read the same way as for the lookups.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/http_answer.h"

namespace norvu {

class ImportClient {
 public:
  explicit ImportClient(std::chrono::milliseconds limit = std::chrono::seconds(60));
  ~ImportClient();
  ImportClient(const ImportClient&) = delete;
  ImportClient& operator=(const ImportClient&) = delete;

  // POSTs the body with the given header lines ("Name: value"). An answer of any status is a
  // success; no answer (bad address, unsupported scheme, refused, time limit) is an Error whose
  // message is the client's error text.
  Result<HttpAnswer> post(const std::string& url, const std::vector<std::string>& headers,
                          std::string_view body);
  // libcurl's code of the last post that got no answer (0 when it got one), for the Chinese the
  // console shows beside the client's text.
  int failureCode() const { return failureCode_; }

 private:
  void* curl_ = nullptr;
  std::chrono::milliseconds limit_;
  int failureCode_ = 0;
};

}  // namespace norvu
