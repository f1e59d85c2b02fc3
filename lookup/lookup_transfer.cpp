// The libcurl side of a lookup transfer (see lookup_transfer.h).
#include "lookup/lookup_transfer.h"

#include <curl/curl.h>

#include <string_view>

#include "client/curl_global.h"

namespace norvu {
namespace {

constexpr long kTimeoutMs = 25000;

}  // namespace

// Drops curl's default "Accept: */*" and, through a proxy, "Proxy-Connection: Keep-Alive": the
// request carries User-Agent and nothing else of ours.
curl_slist* lookupHeaders() {
  return curl_slist_append(curl_slist_append(nullptr, "Accept:"), "Proxy-Connection:");
}

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// The header's value without the white space around it.
std::string_view headerValue(std::string_view line, size_t nameSize) {
  std::string_view value = line.substr(nameSize);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  return value;
}

// Keeps the Retry-After and Date values of the final answer: a status line starts a new answer
// (after a redirect), so those a redirect carried are forgotten. Every other header is passed
// over.
size_t noteRetryAfter(char* data, size_t size, size_t n, void* out) {
  const std::string_view line(data, size * n);
  auto& answer = *static_cast<HttpAnswer*>(out);
  static constexpr std::string_view kName = "retry-after:";
  static constexpr std::string_view kDate = "date:";
  if (startsWithNoCase(line, "http/")) {
    answer.retryAfter.clear();
    answer.date.clear();
  } else if (startsWithNoCase(line, kName)) {
    answer.retryAfter.assign(headerValue(line, kName.size()));
  } else if (startsWithNoCase(line, kDate)) {
    answer.date.assign(headerValue(line, kDate.size()));
  }
  return size * n;
}

}  // namespace

void setLookupOptions(CURL* e, const std::string& proxy, curl_slist* headers, HttpAnswer* answer,
                      char* errbuf) {
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/5.0");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  setPeerOptions(e, proxy, &answer->body, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, noteRetryAfter);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, answer);
}

Error transferError(const std::string& url, int curlCode, const char* errbuf, bool viaProxy,
                    FailureKind& kind) {
  kind = failureOfTransfer(curlCode, viaProxy);
  const char* cause =
      errbuf[0] != '\0' ? errbuf : curl_easy_strerror(static_cast<CURLcode>(curlCode));
  return Error{"Get \"" + url + "\": " + cause};
}

}  // namespace norvu
