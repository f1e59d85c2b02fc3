// The libcurl settings of one lookup transfer, which every attempt of the lookup loop uses: a GET
// with "User-Agent: Mozilla/5.0" and no other header of ours, a 25 s overall limit, at most 9
// redirects, http/https only, no cookies, keep-alive, the proxy the job chose; the final answer's
// body, Retry-After and Date kept; and the error text of a failed transfer.
#pragma once

#include <string>

#include "base/error.h"
#include "client/failure_kind.h"
#include "client/http_answer.h"

typedef void CURL;
struct curl_slist;

namespace norvu {

// The request's headers (the caller frees the list with curl_slist_free_all).
curl_slist* lookupHeaders();
// The options of a connection handle but its URL: the body and the final answer's Retry-After and
// Date go to `answer` (its status is the caller's to ask), libcurl's error text to `errbuf`.
void setLookupOptions(CURL* easy, const std::string& proxy, curl_slist* headers, HttpAnswer* answer,
                      char* errbuf);
// The error of a failed transfer, in the form Get "<url>": <cause>; its kind goes to `kind`.
Error transferError(const std::string& url, int curlCode, const char* errbuf, bool viaProxy,
                    FailureKind& kind);

}  // namespace norvu
