// The route table. Before any handler runs, a request passes the local-console guard and, when
// its path is not in clean form, is sent to the clean form: "/api/./stop" must not reach a handler
// under a name that the guard and the table do not see as "/api/stop". Paths match exactly; the
// API paths with anything after them fall to the page handler and its 404.
#include "api/routes.h"

#include <utility>

#include "base/hex.h"

#include "api/console_page.h"
#include "api/handlers.h"
#include "http/local_guard.h"
#include "http/path_clean.h"
#include "http/reply.h"
#include "http/static_files.h"

namespace norvu {

namespace {

using RouteFn = void (*)(Collector&, ResponseWriter&, const Request&);

struct Route {
  std::string_view path;
  RouteFn fn;
};

constexpr Route kRoutes[] = {
    {"/api/start", handleStart},          {"/api/stop", handleStop},
    {"/api/stats", handleStats},          {"/api/download", handleDownload},
    {"/api/export.csv", handleExportCSV}, {"/api/import", handleImport},
    {"/api/files", handleFiles},          {"/api/export.xlsx", handleExportXLSX},
    {"/api/version", handleVersion},      {"/api/resume", handleResume},
};

// Percent-escapes a path for a Location header: unreserved bytes and the path's sub-delimiters
// stay, everything else (including '?', '%' and non-ASCII bytes) is escaped.
std::string escapePath(std::string_view p) {
  std::string out;
  for (unsigned char c : p) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(char(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(char(c));
    } else {
      appendPercentEscape(out, c);
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// 301 to `url`; a GET also gets a short HTML body with the link, for clients that show it.
void redirectPermanent(ResponseWriter& w, const Request& r, const std::string& url) {
  bool hadType = w.header().has("Content-Type");
  w.header().set("Location", url);
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(301);
  if (!hadType && r.method == "GET")
    w.write("<a href=\"" + htmlEscape(url) + "\">Moved Permanently</a>.\n\n");
}

void route(Collector& c, ResponseWriter& w, const Request& r) {
  if (GuardVerdict v = checkLocalRequest(r); v.status != 0) return plainError(w, v.status, v.text);
  if (r.path == "*") {
    w.header().set("Connection", "close");
    w.writeHeader(400);
    return;
  }
  std::string clean = cleanPath(r.path);
  if (clean != r.path) {
    std::string url = escapePath(clean);
    if (!r.rawQuery.empty()) url += "?" + r.rawQuery;
    return redirectPermanent(w, r, url);
  }
  for (const Route& route : kRoutes)
    if (route.path == r.path) return route.fn(c, w, r);
  serveStatic(w, r, consolePage());
}

}  // namespace

RequestScreen consoleScreen() {
  RequestScreen screen;
  screen.checkHead = [](const Request& head) {
    GuardVerdict v = checkLocalRequest(head);
    return std::make_pair(v.status, std::move(v.text));
  };
  screen.maxBody = kMaxRequestBody;
  screen.tooLarge = [](ResponseWriter& w) {
    writeError(w, 413, "请求内容过大(超过 64 MB)，请分批提交");
  };
  return screen;
}

Handler buildRoutes(Collector& c, LogFn) {
  return [&c](ResponseWriter& w, const Request& r) { route(c, w, r); };
}

}  // namespace norvu
