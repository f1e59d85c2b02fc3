// The static handler over the one carried page. It has no modification time or entity tag, so
// conditional requests cannot be confirmed: a range under If-Range is answered with the whole page.
#include "http/static_files.h"

#include "base/hex.h"

#include <random>

#include "http/range.h"
#include "http/reply.h"

namespace norvu {

namespace {

// The end position is inclusive, hence the - 1: start 0 with length 5 of a 10-byte page gives
// "bytes 0-4/10". The length must be at least 1, or the end would fall before the start.
std::string contentRange(const ByteRange& r, int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

// The boundary must not occur in the parts it separates. The page is not searched for it; 60
// random hex digits make a clash practically impossible.
std::string randomBoundary() {
  std::random_device rd;
  std::string b;
  for (int i = 0; i < 60; ++i) b.push_back(kHexLower[rd() % 16]);
  return b;
}

std::string multipartBody(std::string_view content, const std::vector<ByteRange>& ranges,
                          std::string_view type, const std::string& boundary) {
  std::string body;
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The line break before a delimiter belongs to the delimiter and not to the part before it, so
    // the first one, with nothing before it, goes without.
    body += i == 0 ? "--" : "\r\n--";
    body += boundary;
    body += "\r\nContent-Range: " + contentRange(ranges[i], content.size());
    body += "\r\nContent-Type: ";
    body += type;
    body += "\r\n\r\n";
    // Each range must lie within the content: substr throws for a start past the end and silently
    // shortens a length that is too long.
    body += content.substr(ranges[i].start, ranges[i].length);
  }
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

void sendBody(ResponseWriter& w, const Request& r, int status, std::string_view body) {
  w.header().set("Accept-Ranges", "bytes");
  w.header().set("Content-Length", std::to_string(body.size()));
  w.writeHeader(status);
  // HEAD gets the same headers as GET, including the length of the body that is left out.
  if (r.method != "HEAD") w.write(body);
}

// A redirect relative to the request's own path, keeping its query.
void localRedirect(ResponseWriter& w, const Request& r, std::string location) {
  // With the location "./", a request for "/index.html?a=1" is sent on to "./?a=1".
  if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
  w.header().set("Location", location);
  w.writeHeader(301);
}

// Serves `content` with its type: whole (200), one range (206), several (multipart/byteranges),
// or 416.
void serveContent(ResponseWriter& w, const Request& r, std::string_view content,
                  std::string_view type) {
  const int64_t size = static_cast<int64_t>(content.size());
  w.header().set("Content-Type", type);
  std::string rangeHeader = r.headers.has("If-Range") ? "" : r.headers.get("Range");
  RangeParse rp = parseRange(rangeHeader, size);
  switch (rp.outcome) {
    case RangeOutcome::kInvalid:
      plainError(w, 416, "invalid range");
      return;
    case RangeOutcome::kNoOverlap:
      w.header().set("Content-Range", "bytes */" + std::to_string(size));
      plainError(w, 416, "invalid range: failed to overlap");
      return;
    case RangeOutcome::kWhole:
      sendBody(w, r, 200, content);
      return;
    case RangeOutcome::kRanges:
      break;
  }
  if (rp.ranges.size() == 1) {
    const ByteRange& one = rp.ranges[0];
    // A single range is sent as plain content with its position in the header. With several, each
    // part carries its own Content-Range, and the page's type moves into the parts as the
    // multipart type replaces it above.
    w.header().set("Content-Range", contentRange(one, size));
    sendBody(w, r, 206, content.substr(one.start, one.length));
    return;
  }
  std::string boundary = randomBoundary();
  w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  sendBody(w, r, 206, multipartBody(content, rp.ranges, type, boundary));
}

}  // namespace

void serveStatic(ResponseWriter& w, const Request& r, std::string_view page) {
  // Relative to "/index.html", "./" resolves to "/", so the page is served under one path only.
  if (r.path == "/index.html") return localRedirect(w, r, "./");
  if (r.path != "/") return plainError(w, 404, "404 page not found");
  serveContent(w, r, page, "text/html; charset=utf-8");
}

}  // namespace norvu
