// libcurl behind the lookup client. Every worker thread keeps one easy handle and one multi handle
// for the life of the thread: the multi handle owns the connection cache, so a worker's lookups
// reuse their keep-alive connection. Transfers are driven with curl_multi_poll rather than
// curl_easy_perform so that a cancellation can interrupt a transfer that is waiting on the
// network: the token's stop callback wakes the poll, the loop sees the token and drops the
// transfer at once.
#include "lookup/lookup_client.h"

#include "client/curl_global.h"

#include <curl/curl.h>

#include <mutex>
#include <stop_token>

#include "client/proxy_env.h"

namespace norvu {
namespace {

constexpr long kTimeoutMs = 25000;

struct ThreadHandles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  // Drops curl's default "Accept: */*" and, through a proxy, "Proxy-Connection: Keep-Alive": the
  // request carries User-Agent and nothing else of ours.
  curl_slist* headers =
      curl_slist_append(curl_slist_append(nullptr, "Accept:"), "Proxy-Connection:");
  ~ThreadHandles() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

ThreadHandles& threadHandles() {
  thread_local ThreadHandles h;
  return h;
}

void setOptions(CURL* e, const std::string& url, const std::string& proxy, curl_slist* headers,
                std::string* body, char* errbuf) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/5.0");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  setPeerOptions(e, proxy, body, errbuf);
}

}  // namespace

LookupClient::LookupClient() = default;

LookupClient::~LookupClient() = default;

Result<HttpAnswer> LookupClient::get(const CancelToken& cancel, const std::string& url) {
  const auto fail = [&](const std::string& cause) {
    return Error{"Get \"" + url + "\": " + cause};
  };
  if (cancel.stop_requested()) return fail("context canceled");

  ensureCurlGlobal();
  ThreadHandles& h = threadHandles();
  if (h.easy == nullptr || h.multi == nullptr) return fail("cannot create a connection handle");
  HttpAnswer answer;
  char errbuf[CURL_ERROR_SIZE] = "";
  setOptions(h.easy, url, proxyForURL(proxyEnvFromEnvironment(), url), h.headers, &answer.body,
             errbuf);

  curl_multi_add_handle(h.multi, h.easy);
  // Wakes the poll below from whichever thread fires the token; the loop then sees the token.
  std::stop_callback wake(cancel, [multi = h.multi] { curl_multi_wakeup(multi); });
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
    curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr);
    if (cancel.stop_requested()) {
      canceled = true;
      break;
    }
  }
  // Removing an unfinished transfer closes its connection; a finished one stays cached.
  curl_multi_remove_handle(h.multi, h.easy);
  curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, nullptr);

  if (canceled) return fail("context canceled");
  if (result != CURLE_OK) return fail(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result));
  curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace norvu
