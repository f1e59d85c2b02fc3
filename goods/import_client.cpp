// One libcurl easy handle per import: the login and the upload may share its connection, and
// everything it held (connection, token in headers) goes with it when the import ends. The
// address is parsed by libcurl's URL parser without guessing a scheme, so an address without
// "http://" or "https://" fails like an unreachable host instead of being tried as plain HTTP.
#include "goods/import_client.h"

#include "client/curl_global.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "client/proxy_env.h"

namespace norvu {

namespace {

// Follows the header blocks of an exchange, so that a failure while the body is read (the
// connection dropped, the time limit ran out) still counts as an answer: its status is known and
// the bytes received so far are used.
struct HeadWatch {
  long status = 0;
  bool location = false;
  bool finalHead = false;  // a complete head that curl does not go past (no 1xx, no redirect)
};

size_t watchHead(char* data, size_t size, size_t n, void* user) {
  auto* w = static_cast<HeadWatch*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    *w = HeadWatch{};
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      long code = 0;
      for (size_t i = sp + 1; i < sp + 4 && line[i] >= '0' && line[i] <= '9'; i++)
        code = code * 10 + (line[i] - '0');
      w->status = code;
    }
  } else if (line.size() >= 9 && curl_strnequal(line.data(), "location:", 9)) {
    w->location = true;
  } else if (line == "\r\n" || line == "\n") {
    bool interim = w->status >= 100 && w->status < 200;
    bool redirect = w->status >= 300 && w->status < 400 && w->location;
    w->finalHead = !interim && !redirect;
  }
  return size * n;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool validHeaderLine(std::string_view line) {
  for (unsigned char c : line) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

CURL* handle(void* p) { return static_cast<CURL*>(p); }

Error unreachable(std::string text) {
  return Error{.message = std::move(text), .kind = ErrorKind::Unreachable};
}

// The upload's read side: pieces of the source into libcurl's buffer, its Error kept for the post.
struct Feed {
  UploadSource& source;
  std::optional<Error> failed;
};

size_t feedBody(char* buf, size_t size, size_t n, void* user) {
  auto* feed = static_cast<Feed*>(user);
  Result<size_t> got = feed->source.read(buf, size * n);
  if (got.ok()) return *got;
  feed->failed = got.error();
  return CURL_READFUNC_ABORT;
}

int seekBody(void* user, curl_off_t offset, int origin) {
  auto* feed = static_cast<Feed*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return feed->source.rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

}  // namespace

Result<size_t> TextSource::read(char* buf, size_t n) {
  const size_t k = std::min(n, text_.size() - at_);
  std::memcpy(buf, text_.data() + at_, k);
  at_ += k;
  return k;
}

ImportClient::ImportClient(std::chrono::milliseconds limit) : limit_(limit) {
  ensureCurlGlobal();
  curl_ = curl_easy_init();
}

ImportClient::~ImportClient() {
  if (curl_) curl_easy_cleanup(handle(curl_));
}

Result<HttpAnswer> ImportClient::post(const std::string& url,
                                      const std::vector<std::string>& headers, UploadSource& body) {
  CURL* h = handle(curl_);
  failureCode_ = 0;
  if (!h) return unreachable(curl_easy_strerror(CURLE_FAILED_INIT));

  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0)) {
    // Coded as the transfer's failure would be, so that the clerk reads the same Chinese for it.
    const bool scheme = rc == CURLUE_UNSUPPORTED_SCHEME || rc == CURLUE_BAD_SCHEME;
    failureCode_ = scheme ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_URL_MALFORMAT;
    return unreachable(curl_url_strerror(rc));
  }
  curl_slist* list = nullptr;
  for (const auto& line : headers) {
    // A value from the outside (the token) must not smuggle a line break into the request.
    if (!validHeaderLine(line)) {
      curl_slist_free_all(list);
      return unreachable("invalid header field value for \"" + line.substr(0, line.find(':')) +
                         "\"");
    }
    list = curl_slist_append(list, line.c_str());
  }
  // A large upload must not wait for a "100 Continue" the server may never send.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, SlistFree> headerList(list);

  HttpAnswer answer;
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_easy_reset(h);  // keeps the open connection, drops every option of the previous exchange
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  // The same proxy rules as the lookups (loopback never proxied); "" means a direct connection.
  std::string proxy = proxyForURL(proxyEnvFromEnvironment(), url);
  setPeerOptions(h, proxy, &answer.body, errbuf);
  // A proxy's "200 Connection established" must not look like the archive system's answer.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // Read from the source as it goes out, never from standard input (libcurl's default).
  Feed feed{body, std::nullopt};
  curl_easy_setopt(h, CURLOPT_READFUNCTION, feedBody);
  curl_easy_setopt(h, CURLOPT_READDATA, &feed);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seekBody);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &feed);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  HeadWatch head;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, watchHead);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);

  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  if (rc != CURLE_OK) {
    if (feed.failed) return *feed.failed;
    if (!head.finalHead) {
      failureCode_ = rc;
      return unreachable(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
    answer.status = head.status;  // the body stayed incomplete: what arrived is the answer
    return answer;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace norvu
