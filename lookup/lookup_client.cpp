// libcurl behind the lookup client. A request borrows one easy handle and one multi handle from the
// client's idle sets and gives them back when it is done: the multi handle owns the connection
// cache, so later lookups reuse its keep-alive connection. The sets belong to the client and are
// freed with it, never at a thread's exit: per-thread storage with a destructor is freed before
// the destructor runs on MinGW (GCC bug 80816), and the curl clean-up then crashed the Windows
// program mid-job. Transfers are driven with curl_multi_poll rather than
// curl_easy_perform so that a cancellation can interrupt a transfer that is waiting on the
// network: the poll waits at most a twentieth of a second, and the loop then sees the token and
// drops the transfer. (No std::stop_callback wakes it: its destructor waits on a semaphore whose
// wake-up MinGW's libstdc++ can lose, which hung the Windows program on a stop.)
#include "lookup/lookup_client.h"

#include "client/curl_global.h"

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "client/proxy_env.h"

namespace norvu {
namespace {

constexpr long kTimeoutMs = 25000;
constexpr int kStopCheckMs = 50;

}  // namespace

struct LookupClient::Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  // Drops curl's default "Accept: */*" and, through a proxy, "Proxy-Connection: Keep-Alive": the
  // request carries User-Agent and nothing else of ours.
  curl_slist* headers = lookupHeaders();
  ~Handles() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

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
                    FailureKind* kind) {
  if (kind) *kind = failureOfTransfer(curlCode, viaProxy);
  const char* cause =
      errbuf[0] != '\0' ? errbuf : curl_easy_strerror(static_cast<CURLcode>(curlCode));
  return Error{"Get \"" + url + "\": " + cause};
}

LookupClient::LookupClient() = default;

LookupClient::~LookupClient() = default;

// At most one set per request in flight (20 workers), so the idle list stays that small.
std::unique_ptr<LookupClient::Handles> LookupClient::borrow() {
  {
    std::lock_guard lock(idleMu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handles>();
}

void LookupClient::giveBack(std::unique_ptr<Handles> h) {
  std::lock_guard lock(idleMu_);
  idle_.push_back(std::move(h));
}

Result<HttpAnswer> LookupClient::get(const CancelToken& cancel, const std::string& url,
                                     FailureKind* kind) {
  const auto fail = [&](const std::string& cause, FailureKind why = FailureKind::Other) {
    if (kind) *kind = why;
    return Error{"Get \"" + url + "\": " + cause};
  };
  if (cancel.stop_requested()) return fail("context canceled");

  ensureCurlGlobal();
  std::unique_ptr<Handles> borrowed = borrow();
  Handles& h = *borrowed;
  if (h.easy == nullptr || h.multi == nullptr) return fail("cannot create a connection handle");
  HttpAnswer answer;
  char errbuf[CURL_ERROR_SIZE] = "";
  const std::string proxy = proxyForURL(proxyEnvFromEnvironment(), url);
  setLookupOptions(h.easy, proxy, h.headers, &answer, errbuf);
  curl_easy_setopt(h.easy, CURLOPT_URL, url.c_str());

  curl_multi_add_handle(h.multi, h.easy);
  bool canceled = false;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      snprintf(errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* msg = curl_multi_info_read(h.multi, &left);
      result = msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_OK;
      break;
    }
    if (cancel.stop_requested()) {
      canceled = true;
      break;
    }
    curl_multi_poll(h.multi, nullptr, 0, kStopCheckMs, nullptr);
    if (cancel.stop_requested()) {
      canceled = true;
      break;
    }
  }
  // Removing an unfinished transfer closes its connection; a finished one stays cached.
  curl_multi_remove_handle(h.multi, h.easy);
  curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, nullptr);

  if (result == CURLE_OK && !canceled)
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &answer.status);
  giveBack(std::move(borrowed));

  if (canceled) return fail("context canceled");
  if (result != CURLE_OK) return transferError(url, result, errbuf, !proxy.empty(), kind);
  return answer;
}

}  // namespace norvu
