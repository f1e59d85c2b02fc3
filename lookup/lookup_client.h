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

typedef void CURL;
struct curl_slist;

namespace norvu {

// What every lookup transfer shares, for the job's event loop that drives its own handles as well
// as for LookupClient: the headers (caller frees the list with curl_slist_free_all), the options
// of a connection handle but its URL (the body and the final Retry-After go to `answer`; its
// status is the caller's to ask), and the error of a failed transfer, in the form
// Get "<url>": <cause> with its kind going to `kind` when one is given.
curl_slist* lookupHeaders();
void setLookupOptions(CURL* easy, const std::string& proxy, curl_slist* headers, HttpAnswer* answer,
                      char* errbuf);
Error transferError(const std::string& url, int curlCode, const char* errbuf, bool viaProxy,
                    FailureKind* kind);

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
