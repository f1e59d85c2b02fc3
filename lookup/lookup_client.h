// The HTTP client of the central library lookup: libcurl with the client settings the lookups need
// (25 s overall limit, at most 9 redirects, http/https only, no cookies, keep-alive, the standard
// proxy variables). Each worker thread gets its own connection handle, so connections are reused
// between that worker's lookups. A request bound to a cancellation token is aborted at once when
// the token fires.
#pragma once

#include <memory>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "client/http_answer.h"

namespace norvu {

class LookupClient {
 public:
  LookupClient();
  ~LookupClient();
  // GET url with the "User-Agent: Mozilla/5.0" header. Errors name the operation, the URL and
  // the cause: Get "http://...": <cause>.
  Result<HttpAnswer> get(const CancelToken& cancel, const std::string& url);
};

}  // namespace norvu
