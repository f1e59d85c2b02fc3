/*
 * Runs libcurl's global initialisation behind a once flag and loads an easy handle with the shared
 * request options; the handle keeps the raw `body` and `errbuf` pointers, so both must outlive the
 * transfer.
 */
#include "client/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace norvu {

void ensureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

constexpr long kMaxRedirects = 9;

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // libcurl takes any count other than the one it passed in as a write error and aborts the
  // transfer.
  return size * n;
}

}  // namespace

void setPeerOptions(CURL* e, const std::string& proxy, std::string* body, char* errbuf) {
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
}

}  // namespace norvu
