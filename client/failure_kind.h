// Why a barcode came to nothing, in the few kinds a user can act on: the library could not be
// reached, the proxy failed, the library limited the rate, the server failed, it answered with
// another status, or its answer could not be read; and, on our side, the record could not be
// written. The error texts stay the client's own; the kind is read from what the client saw (its
// error code, the proxy it went through, the status code), never from those texts.
#pragma once

#include <cstddef>

namespace norvu {

enum class FailureKind {
  None,          // not a failure
  NoConnection,  // the library could not be reached or did not answer in time
  Proxy,         // the proxy could not be reached or used
  RateLimited,   // HTTP 429
  ServerError,   // HTTP 5xx
  HttpStatus,    // another non-2xx status
  Unparseable,   // a 2xx answer that is no record
  Write,         // the answer's record could not be written to the products file
  Other,         // any other client failure (too many redirects, an unsupported scheme, ...)
};

inline constexpr size_t kFailureKinds = static_cast<size_t>(FailureKind::Other) + 1;

// The kind's key in JSON ("no_connection", "proxy", "http_429", ...); "" for None.
const char* failureKindKey(FailureKind kind);

// An answer that could not be read as a record, by its status code.
FailureKind failureOfStatus(long status);

// A transfer that failed with libcurl's code `curlCode`, directly or through a proxy.
FailureKind failureOfTransfer(int curlCode, bool viaProxy);

}  // namespace norvu
