// The local-console guard. The API drives jobs and holds the user's data, and it is meant for this
// machine's browser and scripts only. Two ways in from the web are closed here:
//  - a foreign page that rebinds its own DNS name to this address: its requests carry that name in
//    Host, so only IP literals and "localhost" are accepted as Host;
//  - a foreign page that posts to the job endpoints from the user's own browser: the browser names
//    the page's origin in Origin and Sec-Fetch-Site, which must then be this console.
// Requests without those headers (curl, scripts) are not affected.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"

namespace norvu {

struct GuardVerdict {
  int status = 0;    // 0: let through; otherwise the plain-text error status
  std::string text;  // the error text
};

// A missing Host is left to the server, which knows the protocol version (HTTP/1.1 requires it).
GuardVerdict checkLocalRequest(const Request& r);

// Whether a Host value names this machine literally: an IPv4 address, a bracketed IPv6 address
// or "localhost" (any case), each with an optional ":port".
bool isLocalHostValue(std::string_view host);

}  // namespace norvu
