// The route table as the console and scripts meet it: the page, redirects, the plain-text errors,
// the guard, and the two status endpoints, over a real server.
#include "api/routes.h"

#include "records/product.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/console_page.h"
#include "job/job_options.h"
#include "testing/http_test_client.h"

namespace norvu {
namespace {

namespace http = boost::beast::http;

using norvu::httptest::roundTrip;
using norvu::httptest::TestServer;
using ::testing::HasSubstr;

// A collector and a real server per test, so nothing one test pushes or stops shows in another.
// The routes hold a reference to `c`; declared first, it is built before the server and destroyed
// after it.
struct RoutesTest : ::testing::Test {
  Collector c;
  TestServer server{buildRoutes(c, [](const std::string&) {})};

  // `extra` is pasted between the Host line and the blank line, so each header in it must bring
  // its own CRLF. A HEAD reply announces a length but carries no body, hence the flag for the
  // client.
  http::response<http::string_body> get(const std::string& target, const std::string& extra = "",
                                        const std::string& method = "GET") {
    return roundTrip(server.port(),
                     method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n",
                     method == "HEAD");
  }
};

// A trailing slash or other letter case misses the exact match and ends as 404; "post" gets 405
// because methods compare case-sensitively. "/a%20b/../c%3F" is decoded and cleaned to "/c?", then
// escaped again so that the '?' cannot start a query. The redirected POST has an empty body, since
// only GET gets the link.
TEST_F(RoutesTest, PlainReplies) {
  struct Case {
    std::string method, target, extra;
    int status;
    std::string body;
    std::string location;
  } cases[] = {
      {"GET", "/api/stats/", "", 404, "404 page not found\n", ""},
      {"GET", "/API/stats", "", 404, "404 page not found\n", ""},
      {"POST", "/nothing", "", 404, "404 page not found\n", ""},
      {"GET", "/api/start", "", 405, "method\n", ""},
      {"post", "/api/start", "", 405, "method\n", ""},
      {"GET", "/api/import", "", 405, "method\n", ""},
      {"GET", "/", "Host: rebound.example\r\n", 403, "forbidden\n", ""},
      {"GET", "/api/stop", "Origin: http://evil.example\r\n", 403, "forbidden\n", ""},
      {"POST", "/api/stop", "Sec-Fetch-Site: cross-site\r\n", 403, "forbidden\n", ""},
      {"GET", "/index.html", "", 301, "", "./"},
      {"GET", "/index.html?a=1", "", 301, "", "./?a=1"},
      {"POST", "//api//stop", "", 301, "", "/api/stop"},
      {"GET", "/a%20b/../c%3F", "", 301, "<a href=\"/c%3F\">Moved Permanently</a>.\n\n", "/c%3F"},
      {"GET", "/api/./stats?x=1&y=2", "", 301,
       "<a href=\"/api/stats?x=1&amp;y=2\">Moved Permanently</a>.\n\n", "/api/stats?x=1&y=2"},
  };
  for (const auto& c : cases) {
    auto extra = c.extra;
    if (extra.rfind("Host:", 0) == 0) {
      // Replace the default Host rather than send two.
      auto res =
          roundTrip(server.port(), c.method + " " + c.target + " HTTP/1.1\r\n" + extra + "\r\n");
      EXPECT_EQ(res.result_int(), c.status) << c.target;
      EXPECT_EQ(res.body(), c.body) << c.target;
      continue;
    }
    auto res = get(c.target, extra, c.method);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.body);
    // An absent header reads as "", so rows with an empty location also check that no redirect
    // target is sent.
    EXPECT_EQ(res[http::field::location], c.location);
    if (c.status == 404 || c.status == 405 || c.status == 403) {
      EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
      EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    }
  }
}

// The console's table of recent results shows the fields the record's field table marks for it,
// in the table's order: the page's COLUMNS list must say the same.
TEST(ConsolePage, ColumnsFollowTheProductFieldTable) {
  const std::string_view page = embeddedIndexHtml();
  const std::string_view marker = "const COLUMNS = [";
  const size_t at = page.find(marker);
  ASSERT_NE(at, std::string_view::npos);
  const size_t from = at + marker.size();
  const size_t end = page.find("];", from);
  ASSERT_NE(end, std::string_view::npos);
  // The comparison is of source text: keys in single quotes, joined by a comma and one space. Two
  // marked fields a and b would give 'a', 'b'; a line break, double quotes or a trailing comma in
  // the page's list fails the test.
  std::string want;
  for (const ProductField& f : kProductFields) {
    if (!f.onConsole) continue;
    if (!want.empty()) want += ", ";
    want += "'" + std::string(f.key) + "'";
  }
  EXPECT_EQ(page.substr(from, end - from), want);
}

// The page's option fields start from the program's option table, written into the page it serves.
TEST(ConsolePage, OptionDefaultsComeFromTheOptionTable) {
  const std::string_view page = consolePage();
  EXPECT_THAT(std::string(page), HasSubstr("const JOB_DEFAULTS = " + pageDefaultsJSON() + ";"));
  // The check above builds its expectation with the same function as the page, so it holds
  // whatever the defaults are; this one pins actual values and their order.
  EXPECT_THAT(std::string(page), HasSubstr(R"("concurrency":3,"delay_ms":300,)"));
}

TEST_F(RoutesTest, ConsolePage) {
  const std::string page(consolePage());
  const std::string size = std::to_string(page.size());
  // The slices below need ten bytes; on a very short page substr(4, 2) would throw.
  ASSERT_GT(page.size(), 20u);

  auto whole = get("/");
  EXPECT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(whole[http::field::content_length], size);
  EXPECT_EQ(whole[http::field::accept_ranges], "bytes");
  EXPECT_EQ(whole.count(http::field::last_modified), 0u);
  EXPECT_TRUE(whole.body() == page);

  auto head = get("/", "", "HEAD");
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[http::field::content_length], size);

  auto one = get("/", "Range: bytes=0-9\r\n");
  EXPECT_EQ(one.result_int(), 206);
  EXPECT_EQ(one[http::field::content_range], "bytes 0-9/" + size);
  EXPECT_EQ(one.body(), page.substr(0, 10));

  // The If-Range validator does not match the page, so the Range is dropped and the whole page
  // comes back.
  auto conditional = get("/", "Range: bytes=0-9\r\nIf-Range: \"x\"\r\n");
  EXPECT_EQ(conditional.result_int(), 200);

  // Offsets count from 0, so the last byte is size - 1 and a range starting at size holds nothing;
  // the reply names the real size.
  auto past = get("/", "Range: bytes=" + size + "-\r\n");
  EXPECT_EQ(past.result_int(), 416);
  EXPECT_EQ(past[http::field::content_range], "bytes */" + size);

  // A range that ends before it starts also gets 416, but without the Content-Range that a range
  // past the end gets.
  auto malformed = get("/", "Range: bytes=5-4\r\n");
  EXPECT_EQ(malformed.result_int(), 416);
  EXPECT_EQ(malformed.count(http::field::content_range), 0u);

  auto two = get("/", "Range: bytes=0-1,4-5\r\n");
  EXPECT_EQ(two.result_int(), 206);
  // The server picks the boundary, so it is read from the header before the expected body can be
  // built.
  std::string type(two[http::field::content_type]);
  ASSERT_THAT(type, ::testing::StartsWith("multipart/byteranges; boundary="));
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(two.body(), "--" + boundary + "\r\nContent-Range: bytes 0-1/" + size +
                            "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                            page.substr(0, 2) + "\r\n--" + boundary +
                            "\r\nContent-Range: bytes 4-5/" + size +
                            "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                            page.substr(4, 2) + "\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(two[http::field::content_length], std::to_string(two.body().size()));
}

// The stop handler does not look at the method, so GET and POST both get 200. With no job running,
// a stop must leave the stats at running false, which the next request checks.
TEST_F(RoutesTest, StatusEndpoints) {
  for (const char* method : {"GET", "POST"}) {
    auto stop = get("/api/stop", "", method);
    EXPECT_EQ(stop.result_int(), 200);
    EXPECT_EQ(stop[http::field::content_type], "application/json; charset=utf-8");
    EXPECT_EQ(stop.body(), "{\"ok\":\"stopping\"}\n");
  }

  auto empty = get("/api/stats");
  EXPECT_EQ(empty[http::field::content_type], "application/json; charset=utf-8");
  EXPECT_THAT(empty.body(), ::testing::StartsWith("{\"recent\":[],\"stats\":{\"running\":false,"));
  EXPECT_THAT(empty.body(), ::testing::HasSubstr(",\"recent_failures\":[],"));
  EXPECT_THAT(empty.body(), ::testing::EndsWith(",\"interrupted\":null}\n"));

  Product first, second;
  first.Barcode = "6901234567892";
  first.Name = "<酱油&醋>";
  second.Barcode = "6901234567885";
  c.pushRecent(first);
  c.pushRecent(second);
  auto filled = get("/api/stats").body();
  EXPECT_THAT(filled, HasSubstr("\"name\":\"\\u003c酱油\\u0026醋\\u003e\""));
  EXPECT_LT(filled.find("6901234567892"), filled.find("6901234567885"));  // oldest first
}

}  // namespace
}  // namespace norvu
