#include "client/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace norvu {

void ensureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace norvu
