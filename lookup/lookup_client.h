// The HTTP client of the central library lookup: libcurl with the client settings the lookups need
// (25 s overall limit, at most 9 redirects, http/https only, no cookies, keep-alive, the standard
// proxy variables). Requests in flight at the same time use separate connection handles; a handle
// and its keep-alive connection are reused by later requests. A request bound to a cancellation
// token is aborted at once when the token fires.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "client/failure_kind.h"
#include "client/http_answer.h"

namespace norvu {

class LookupClient {
 public:
  LookupClient();
  ~LookupClient();
  // GET url with the "User-Agent: Mozilla/5.0" header. Errors name the operation, the URL and
  // the cause: Get "http://...": <cause>. A failure's kind goes to `kind` when one is given.
  Result<HttpAnswer> get(const CancelToken& cancel, const std::string& url,
                         FailureKind* kind = nullptr);

 private:
  struct Handles;  // one request's libcurl handles
  std::unique_ptr<Handles> borrow();
  void giveBack(std::unique_ptr<Handles> h);
  std::mutex idleMu_;
  std::vector<std::unique_ptr<Handles>> idle_;
};

}  // namespace norvu
