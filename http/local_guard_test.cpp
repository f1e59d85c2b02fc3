/*
 * Runs two tables through the guard: Host values alone through isLocalHostValue, then whole
 * requests through checkLocalRequest, where the Host rule and the cross-site rule meet. The
 * requests are built in memory from a path and a list of fields, so no socket is involved. Status
 * 0 stands for a request let through, 403 for a refused one.
 */
#include "http/local_guard.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(LocalGuardTest, HostValues) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8765", true},
      {"192.168.1.20:8765", true},
      {"localhost", true},
      {"LocalHost:8765", true},
      {"[::1]", true},
      {"[::1]:8765", true},
      {"[fe80::1]:80", true},
      {"0.0.0.0:1", true},
      {"evil.example", false},
      {"evil.example:8765", false},
      {"localhost.", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.nip.io", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:80x", false},
      {"256.0.0.1", false},
      {"127.1", false},
      {"0x7f.0.0.1", false},
      {"01.2.3.4", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[evil]:80", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLocalHostValue(c.host), c.local) << '"' << c.host << '"';
}

TEST(LocalGuardTest, Requests) {
  struct Case {
    const char* path;
    std::vector<std::pair<const char*, const char*>> headers;
    int status;
  } cases[] = {
      {"/api/stats", {}, 0},  // no Host at all: the server decides by protocol version
      {"/", {{"Host", "127.0.0.1:8765"}}, 0},
      {"/", {{"Host", "rebound.example:8765"}}, 403},
      {"/api/stats", {{"Host", "rebound.example"}}, 403},
      // Job endpoints: only this console's own pages and scripts without browser headers.
      {"/api/stop", {{"Host", "127.0.0.1:8765"}}, 0},
      {"/api/stop", {{"Host", "127.0.0.1:8765"}, {"Origin", "http://127.0.0.1:8765"}}, 0},
      {"/api/start", {{"Host", "127.0.0.1:8765"}, {"Origin", "http://evil.example"}}, 403},
      {"/api/import", {{"Host", "127.0.0.1:8765"}, {"Origin", "null"}}, 403},
      {"/api/stop", {{"Host", "127.0.0.1:8765"}, {"Origin", "http://localhost:8765"}}, 403},
      {"/api/stop", {{"Host", "127.0.0.1:8765"}, {"Origin", "https://127.0.0.1:8765"}}, 403},
      {"/api/stop", {{"Host", "127.0.0.1:8765"}, {"Sec-Fetch-Site", "same-origin"}}, 0},
      {"/api/stop", {{"Host", "127.0.0.1:8765"}, {"Sec-Fetch-Site", "none"}}, 0},
      {"/api/stop", {{"Host", "127.0.0.1:8765"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"/api/start", {{"Host", "127.0.0.1:8765"}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"/api//./start", {{"Host", "127.0.0.1:8765"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      // Read-only endpoints may be fetched cross-site; the browser keeps the answer from the page.
      {"/api/stats", {{"Host", "127.0.0.1:8765"}, {"Origin", "http://evil.example"}}, 0},
      {"/api/download", {{"Host", "127.0.0.1:8765"}, {"Sec-Fetch-Site", "cross-site"}}, 0},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = "POST";
    // The verdict depends on the path and the headers; the guard does not read the method, so POST
    // serves the download row as well.
    r.path = c.path;
    for (const auto& [n, v] : c.headers) r.headers.add(n, v);
    GuardVerdict v = checkLocalRequest(r);
    // Rows that share a path mostly differ in their last field, so its value labels a failure. The
    // empty() test is needed because back() on the row without headers would be undefined.
    EXPECT_EQ(v.status, c.status) << c.path << " "
                                  << (c.headers.empty() ? "" : c.headers.back().second);
    // A verdict that lets the request through carries no text, so there is nothing to compare for
    // status 0.
    if (v.status) {
      EXPECT_EQ(v.text, "forbidden");
    }
  }
}

}  // namespace
}  // namespace norvu
