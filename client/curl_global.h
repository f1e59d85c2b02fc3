// libcurl's process-wide set-up, done on first use rather than at start: it pulls in the TLS
// library's state, which an idle program (no job, no import yet) has no need to carry. And the
// options both clients (lookups, goods import) give every request, set in one place.
#pragma once

#include <string>

typedef void CURL;

namespace norvu {

// Safe to call from any thread, any number of times; the set-up runs once.
void ensureCurlGlobal();

// The options every request to a peer carries: http and https only, redirects too, at most nine
// of them (the tenth fails the request), no signals, `proxy` as chosen by proxy_env.h ("" is a
// direct connection; libcurl's own reading of the environment stays off), the body collected
// into `body` and the error text into `errbuf` (CURL_ERROR_SIZE bytes).
void setPeerOptions(CURL* easy, const std::string& proxy, std::string* body, char* errbuf);

}  // namespace norvu
