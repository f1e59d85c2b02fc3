// The kinds of failure: their JSON keys, and how a status code or a libcurl code maps onto them.
#include "client/failure_kind.h"

#include <curl/curl.h>

namespace norvu {

const char* failureKindKey(FailureKind kind) {
  switch (kind) {
    case FailureKind::None:
      return "";
    case FailureKind::NoConnection:
      return "no_connection";
    case FailureKind::Proxy:
      return "proxy";
    case FailureKind::RateLimited:
      return "http_429";
    case FailureKind::ServerError:
      return "http_5xx";
    case FailureKind::HttpStatus:
      return "http_other";
    case FailureKind::Unparseable:
      return "unparseable";
    case FailureKind::Write:
      return "write";
    case FailureKind::Other:
      return "other";
  }
  return "other";
}

FailureKind failureOfStatus(long status) {
  if (status == 429) return FailureKind::RateLimited;
  if (status >= 500 && status <= 599) return FailureKind::ServerError;
  if (status >= 200 && status <= 299) return FailureKind::Unparseable;
  return FailureKind::HttpStatus;
}

// Through a proxy, the connection the client makes and reads from is the proxy's: a refused or
// broken connection there is the proxy's failure, not the library's. A time-out is the whole
// request's and stays "no connection" either way, as nothing says which side was slow.
FailureKind failureOfTransfer(int curlCode, bool viaProxy) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return FailureKind::Proxy;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::NoConnection;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
      return viaProxy ? FailureKind::Proxy : FailureKind::NoConnection;
    default:
      return FailureKind::Other;
  }
}

}  // namespace norvu
