/*
 * Runs LookupClient::get against a TestServer whose handler picks its answer from the request path
 * or from flags shared with the test. An HTTP answer of whatever status comes back as a value,
 * while a failed or canceled transfer is an Error that starts with the quoted URL. Each test
 * builds its own server and client, so no connection or idle handle carries over between tests.
 * The stall test also depends on order: the request arrives, the stop is timed, and only then is
 * the handler released.
 */
#include "lookup/lookup_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "testing/test_server.h"

namespace norvu {
namespace {

using namespace std::chrono;
using norvu::testing::TestServer;

TEST(LookupClientTest, FollowsNineRedirectsNotTen) {
  TestServer server([](ResponseWriter& w, const Request& r) {
    const int left = std::stoi(r.path.substr(3));  // /r/<redirects still to come>
    if (left == 0) {
      w.writeHeader(404);
      w.write("end");
      return;
    }
    w.header().set("Location", "/r/" + std::to_string(left - 1));
    w.writeHeader(302);
  });
  LookupClient client;
  Result<HttpAnswer> nine = client.get(CancelToken(), server.url("/r/9"));
  ASSERT_TRUE(nine) << nine.error().message;
  EXPECT_EQ(nine->status, 404);  // returned, not judged
  EXPECT_EQ(nine->body, "end");
  // /r/9 reaches /r/0 after exactly nine 302 answers; /r/10 needs a tenth, which the client
  // refuses, so an Error comes back instead of the last 302.
  Result<HttpAnswer> ten = client.get(CancelToken(), server.url("/r/10"));
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().message.rfind("Get \"" + server.url("/r/10") + "\": ", 0), 0u)
      << ten.error().message;
}

// Only the final answer's Retry-After counts: one on a redirect on the way is not the library's.
TEST(LookupClientTest, RecordsTheFinalAnswersRetryAfter) {
  TestServer server([](ResponseWriter& w, const Request& r) {
    if (r.path == "/hop") {
      w.header().set("Retry-After", "99");
      w.header().set("Location", "/plain");
      w.writeHeader(302);
    } else if (r.path == "/limited") {
      // The mixed case and the outer spaces exercise the case-blind name match and the trimming in
      // noteRetryAfter.
      w.header().set("rEtRy-AfTeR", " Sat, 01 Jan 2000 00:00:09 GMT ");
      w.writeHeader(429);
    } else {
      w.writeHeader(200);
    }
  });
  LookupClient client;
  struct Case {
    const char* path;
    long status;
    const char* retryAfter;
  } cases[] = {{"/limited", 429, "Sat, 01 Jan 2000 00:00:09 GMT"}, {"/hop", 200, ""}};
  for (const Case& c : cases) {
    Result<HttpAnswer> a = client.get(CancelToken(), server.url(c.path));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->status, c.status) << c.path;
    // For /hop the 99 is noted first, then cleared by the status line of the second answer.
    EXPECT_EQ(a->retryAfter, c.retryAfter) << c.path;
  }
}

TEST(LookupClientTest, ErrorNamesTheURL) {
  std::string url;
  {
    TestServer gone([](ResponseWriter&, const Request&) {});
    url = gone.url("/x?a=1");
  }  // closed: nothing listens there any more
  Result<HttpAnswer> r = LookupClient().get(CancelToken(), url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Get \"" + url + "\": ", 0), 0u) << r.error().message;
  // The 8 counts the fixed text around the URL: five characters before it and three after.
  EXPECT_GT(r.error().message.size(), url.size() + 8);  // a cause follows
}

// A request that the server holds without answering is aborted as soon as the job stops.
TEST(LookupClientTest, StopAbortsStalledRequest) {
  // Declared before the server, so they outlive the handler that holds them by reference.
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, release = false;
  TestServer server([&](ResponseWriter& w, const Request&) {
    std::unique_lock lock(mu);
    arrived = true;
    cv.notify_all();
    // Waiting gives up the mutex, so the test can see arrived; the limit ends the handler even
    // when an assertion returns before release is set.
    cv.wait_for(lock, seconds(10), [&] { return release; });
    w.write("late");
  });
  CancelSource cancel;
  LookupClient client;
  auto result = std::async(std::launch::async,
                           [&] { return client.get(cancel.get_token(), server.url("/stall")); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, seconds(5), [&] { return arrived; }));
  }
  std::this_thread::sleep_for(milliseconds(100));  // the client is now waiting on the socket
  const auto stopped = steady_clock::now();
  cancel.request_stop();
  // The client looks at its token at least every 50 ms, so 100 ms covers a full poll. The outcome
  // is asserted only after the handler has been released.
  const bool ready = result.wait_for(milliseconds(100)) == std::future_status::ready;
  const auto took = steady_clock::now() - stopped;
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(ready);
  EXPECT_LT(took, milliseconds(100));
  Result<HttpAnswer> r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Get \"" + server.url("/stall") + "\": context canceled");
}

}  // namespace
}  // namespace norvu
