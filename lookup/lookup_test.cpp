/*
 * Pins the lookup code at three depths: the pure steps that build a signed URL, the reading of an
 * answer body into a record, and whole lookups over a local server. The server tests make that
 * server the HTTP proxy through environment variables, so the URLs keep the real host name while
 * the traffic stays on the machine. Each of them sets up the server first, then the proxy setting,
 * then the account that asks. The retry tests read the fake service's log to count requests and
 * measure the waits between them.
 */
#include "lookup/lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/unicode_text.h"
#include "platform/clock.h"
#include "testing/test_server.h"
#include "tools/fake_central_service.h"

namespace norvu {
namespace {

using namespace std::chrono;
using norvu::testing::ScopedEnv;
using norvu::testing::TestServer;

// Letters, digits and "-_.~" pass unchanged, a space becomes "+", and other characters are escaped
// byte by byte in upper-case hex, so one Chinese character of three UTF-8 bytes gives three
// escapes.
TEST(LookupRequestTest, QueryEscaping) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"aZ09-_.~", "aZ09-_.~"},
      {"a b&c", "a+b%26c"},
      {"+=/?%#", "%2B%3D%2F%3F%25%23"},
      {"中", "%E4%B8%AD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(queryEscape(c.in), c.want) << c.in;
  // The pairs come out sorted by key, not in the order given: b, a, ab become a, ab, b. An empty
  // value still keeps its "=".
  EXPECT_EQ(encodeQuery({{"b", "2"}, {"a", "x y"}, {"ab", ""}}), "a=x+y&ab=&b=2");
}

// A clock reading 987 ms into a second and an account id that needs escaping: the timestamp
// drops the fraction, sparm3 is the second count, sparm1 signs the raw (unescaped) id.
TEST(LookupRequestTest, SignedURLForFixedClock) {
  // The odd 987 ms would show up in the expected text if the fraction leaked into either the
  // signature or sparm3.
  const auto t = system_clock::time_point(seconds(1738303509) + milliseconds(987));
  const std::string url = lookupURL("a b&c", "6901028941068", timestampText(t));
  EXPECT_EQ(url,
            std::string("http://") + lookupHost +
                "/nvGoodsService/nvMessage.asmx/GetGoodsinfo"
                "?barcode=6901028941068&barcodetype=tessal&regnum=1&sdogid=a+b%26c"
                "&sparm1=8e193f79dcba7d1b300ede08603f81d3"  // md5("a b&c")
                "&sparm2=67a6df7b723c4ba68e7ddad8ac7b9338"  // md5("6901028941068" "1738303509000")
                "&sparm3=1738303509&sparm4=");
}

// The job's signer keeps the second's timestamp and the account's digest between calls: its URLs
// must stay those of lookupURL across a change of second, of barcode and a barcode to escape.
TEST(LookupRequestTest, SignerBuildsTheSameURLAsLookupURL) {
  // The order of the cases matters, as one signer runs through them all: the first two share a
  // second but not a barcode, the third changes only the second, and the last goes back to 1970. A
  // kept timestamp must therefore be replaced whenever the second differs, not just when it grows.
  struct Case {
    const char* barcode;
    system_clock::time_point at;
  } cases[] = {
      {"6901028941068", system_clock::time_point(seconds(1738303509) + milliseconds(1))},
      {"6920202888883", system_clock::time_point(seconds(1738303509) + milliseconds(999))},
      {"6920202888883", system_clock::time_point(seconds(1738303510))},
      {"a b&中", system_clock::time_point(seconds(1738303510) + milliseconds(500))},
      {"6901028941068", system_clock::time_point(milliseconds(999))},  // timestamp "0"
  };
  for (const char* sdogID : {"demo-sdogid", "a b&c/中", ""}) {
    LookupSigner signer(sdogID);
    // Starts non-empty to prove that the signer overwrites the buffer instead of appending to it.
    std::string url = "left over from an earlier lookup";
    for (const Case& c : cases) {
      signer.url(c.barcode, c.at, url);
      EXPECT_EQ(url, lookupURL(sdogID, c.barcode, timestampText(c.at)))
          << sdogID << " " << c.barcode;
    }
  }
}

// One answer body in, the record (or the error text) out.
struct AnswerCase {
  const char* name;
  std::string body;
  // The expected status, or
  const char* status;  // nullptr: decoding must fail
  // The defaults are expectations too: a case that leaves these out requires the field to be
  // empty.
  const char* itemName = "";
  const char* retmsg = "";
};

// Chains the two decoding steps with a fixed barcode and fetch time. An error of the first step is
// handed back unchanged, so a test can check its text.
Result<Product> readAnswer(const std::string& body) {
  Result<RawResp> raw = decodeAnswer(body);
  if (!raw) return raw.error();
  return productFromAnswer(*raw, "6901028941068", "2025-01-31T14:05:09+08:00");
}

TEST(LookupAnswerTest, ReadsAndClassifiesAnswers) {
  const std::string record = R"({"retcode":"1","retmsg":"查询成功","item_name":" )"
                             "\u3000"
                             R"(可乐)"
                             "\u3000"
                             R"( "})";
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<string xmlns=\"http://tempuri.org/\">";
  // The retcode is compared as exact text and comes first: "1" is a hit even when the message
  // holds an invalid marker, while " 1" and "01" are misses. Without a hit, the message tells
  // invalid from miss, and a name the answer carries is dropped. XML references stay as they are,
  // so "A&amp;B" is not turned into "A&B".
  const AnswerCase cases[] = {
      {"xml wrapped", xml + record + "</string>", "hit", "可乐", "查询成功"},
      {"bare json", record, "hit", "可乐", "查询成功"},
      {"line breaks inside the element",
       xml + "\n{\"retcode\":\"1\",\n\"item_name\":\"x\"}\n</string>", "hit", "x"},
      {"two elements", xml + record + "</string><string>{}</string>", nullptr},
      {"references kept", xml + R"({"retcode":"1","item_name":"A&amp;B"})" + "</string>", "hit",
       "A&amp;B"},
      {"hit wins over invalid marker", R"({"retcode":"1","retmsg":"非国标"})", "hit", "", "非国标"},
      {"parameter error", R"({"retcode":"0","retmsg":"参数异常"})", "invalid", "", "参数异常"},
      {"not national standard", R"({"retcode":"-1","retmsg":"该条码为非国标条码"})", "invalid", "",
       "该条码为非国标条码"},
      {"miss keeps message untrimmed", R"({"retcode":"0","retmsg":" 未找到 ","item_name":"x"})",
       "miss", "", " 未找到 "},
      {"retcode with space", R"({"retcode":" 1","item_name":"x"})", "miss"},
      {"retcode 01", R"({"retcode":"01"})", "miss"},
      {"empty object", "{}", "miss"},
      {"null", "null", "miss"},
      {"keys in other case", R"({"RetCode":"1","ITEM_NAME":"x"})", "hit", "x"},
      {"retcode as number", R"({"retcode":1})", nullptr},
      {"html page", "<html><body>Server Error</body></html>", nullptr},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Product> p = readAnswer(c.body);
    if (c.status == nullptr) {
      ASSERT_FALSE(p);
      // A search backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(p.error().message.rfind("parse: ", 0), 0u) << p.error().message;
      continue;
    }
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Status, c.status);
    EXPECT_EQ(p->Name, c.itemName);
    EXPECT_EQ(p->RetMsg, c.retmsg);
    EXPECT_EQ(p->Barcode, "6901028941068");
    EXPECT_EQ(p->Source, lookupHost);
  }
}

// Each field gets a different value, so two swapped fields would show. The barcode echoed by the
// answer is ignored in favour of the one asked for, and prices stay text, trimmed like the rest.
TEST(LookupAnswerTest, HitFieldMapping) {
  Result<Product> p = readAnswer(
      R"({"retcode":"1","barcode":"echo","item_name":" n ","item_size":" s ","unit_no":" u ",)"
      R"("item_area":" a ","birth_com":" m ","birth_doc":" l ","inprice":" 1.5 ","sellprice":" 2 "})");
  ASSERT_TRUE(p) << p.error().message;
  Product want{"6901028941068",
               "n",
               "s",
               "u",
               "a",
               "m",
               "l",
               "1.5",
               "2",
               "hit",
               "",
               "2025-01-31T14:05:09+08:00",
               lookupHost};
  EXPECT_EQ(*p, want);
}

// The quoted body is cut at 120 characters, not bytes: 500 three-byte characters leave 360 bytes
// in the message. A cut by bytes could split a character and make the error text invalid UTF-8.
TEST(LookupAnswerTest, ParseErrorQuotesBodyByCharacters) {
  Result<RawResp> empty = decodeAnswer("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message.substr(empty.error().message.size() - 8), " (body=)");

  std::string chinese;
  for (int i = 0; i < 500; ++i) chinese += "错";
  Result<RawResp> r = decodeAnswer(chinese);
  ASSERT_FALSE(r);
  std::string first120;
  for (int i = 0; i < 120; ++i) first120 += "错";
  const std::string& msg = r.error().message;
  // The extra 1 is the closing parenthesis, which must follow the 120th character directly, with
  // no ellipsis.
  EXPECT_EQ(msg.substr(msg.size() - first120.size() - 1), first120 + ")");
  EXPECT_NE(msg.find("(body=" + first120 + ")"), std::string::npos) << msg;
}

// ---- against a server ------------------------------------------------------------------------

// Points the lookup client at `addr` as its HTTP proxy: lookupHost stays in every URL.
ScopedEnv proxyTo(const std::string& addr) {
  // The other spellings and the exemption lists are cleared so that settings of the machine
  // running the tests cannot reroute the requests or bypass the proxy. The caller must hold the
  // returned object while it makes requests.
  return ScopedEnv{{"http_proxy", std::nullopt},
                   {"HTTP_PROXY", "http://" + addr},
                   {"no_proxy", std::nullopt},
                   {"NO_PROXY", std::nullopt}};
}

// A client and an account id, as a job's workers hold them.
struct Account {
  LookupClient client;
  std::string sdogID;
  Result<Product> lookupOnce(const CancelToken& cancel, const std::string& barcode,
                             FailureKind* kind = nullptr) {
    // The namespace is needed here: inside the struct the bare name finds this member, which hides
    // the free function.
    return norvu::lookupOnce(client, sdogID, cancel, barcode, kind);
  }
  // The retrying form, which reports no failure kind; tests of the kind use the single attempt
  // above.
  Result<Product> lookup(const CancelToken& cancel, const std::string& barcode) {
    return norvu::lookup(client, sdogID, cancel, barcode);
  }
};

std::unique_ptr<Account> accountWith(const std::string& sdogID) {
  auto a = std::make_unique<Account>();
  a->sdogID = sdogID;
  return a;
}

TEST(LookupServiceTest, SignedRequestsAreAcceptedByTheService) {
  fake::Options opt;
  // With every valid barcode a hit, the outcome depends on the barcode alone. For 690102894106 the
  // EAN-13 sum is 18 + 3 * 28 = 102, so the check digit is 8 and a final 9 is invalid.
  opt.hitRate = 1;
  fake::FakeCentral service(opt);
  TestServer server(service.handler());
  const ScopedEnv env = proxyTo(server.addr());
  struct Case {
    const char* sdogID;
    const char* barcode;
    const char* status;
  } cases[] = {
      {"demo-sdogid", "6901028941068", "hit"},
      {"a b&c/中", "6901028941068", "hit"},
      {"demo-sdogid", "6901028941069", "invalid"},  // wrong check digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sdogID);
    Result<Product> p = accountWith(c.sdogID)->lookupOnce(CancelToken(), c.barcode);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Status, c.status) << p->RetMsg;
    if (p->Status == "hit") {
      // The fake's own name is trimmed before comparing, because decoding trims the name it
      // stores.
      EXPECT_EQ(p->Name, trimUnicodeSpace(fake::hitAnswer(c.barcode).itemName));
    }
  }
  for (const auto& e : service.log()) {
    EXPECT_NE(e.outcome, "bad_signature");
    EXPECT_EQ(e.headers, "Host,User-Agent");  // nothing but User-Agent from us
  }
}

// A 404 whose body holds a record is still a hit: the body decides, and the status matters only
// when no record can be read.
TEST(LookupServiceTest, StatusIsNotJudged) {
  std::string target;
  TestServer server([&](ResponseWriter& w, const Request& r) {
    target = r.target;
    w.writeHeader(404);
    w.write(R"({"retcode":"1","item_name":"x"})");
  });
  const ScopedEnv env = proxyTo(server.addr());
  Result<Product> p = accountWith("id")->lookupOnce(CancelToken(), "6901028941068");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Status, "hit");
  // A client sends a proxy the absolute URL in the request line, so the target begins with the
  // scheme and host, not with the path.
  EXPECT_EQ(target.rfind(std::string("http://") + lookupHost + kLookupPath + "?barcode=", 0), 0u)
      << target;
}

// The kind of a failed lookup comes from what the client saw: the status of an answer that is no
// record, or the transfer's failure, which through a proxy is the proxy's.
TEST(LookupServiceTest, FailureKindFromStatusAndTransfer) {
  // None of these bodies is a record, so the status picks the kind. A 200 leaves only the parse
  // failure to report, and an empty 500 is a server error, not an unparseable answer.
  struct Case {
    int status;  // 0: the server closes the connection without an answer
    const char* body;
    FailureKind want;
  } cases[] = {
      {429, "<html>访问过于频繁</html>", FailureKind::RateLimited},
      {503, "<html>Service Unavailable</html>", FailureKind::ServerError},
      {500, "", FailureKind::ServerError},
      {404, "<html>Not Found</html>", FailureKind::HttpStatus},
      {200, "<html>maintenance</html>", FailureKind::Unparseable},
      {0, "", FailureKind::Proxy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TestServer server([&](ResponseWriter& w, const Request&) {
      if (c.status == 0) throw std::runtime_error("drop the connection");
      w.writeHeader(c.status);
      w.write(c.body);
    });
    const ScopedEnv env = proxyTo(server.addr());
    FailureKind kind = FailureKind::None;
    Result<Product> p = accountWith("id")->lookupOnce(CancelToken(), "6901028941068", &kind);
    ASSERT_FALSE(p);
    EXPECT_EQ(kind, c.want) << p.error().message;
  }

  // Nothing listens on port 1: through a proxy there the proxy failed, directly the library.
  {
    const ScopedEnv env = proxyTo("127.0.0.1:1");
    FailureKind kind = FailureKind::None;
    EXPECT_FALSE(accountWith("id")->lookupOnce(CancelToken(), "6901028941068", &kind));
    EXPECT_EQ(kind, FailureKind::Proxy);
  }
  const ScopedEnv direct{{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}};
  LookupClient client;
  FailureKind kind = FailureKind::None;
  // Calls the client directly with a local URL, since a lookup without the proxy would go to the
  // real host.
  EXPECT_FALSE(client.get(CancelToken(), "http://127.0.0.1:1/", &kind));
  EXPECT_EQ(kind, FailureKind::NoConnection);
}

// A service that answers garbage for one barcode, so every attempt fails.
struct FailingService {
  // Members are built in the order they are declared, and each needs the one before: the server
  // takes the service's handler, and the proxy setting takes the server's address. Reordering the
  // fields would break this.
  FailingService() : service(options()), server(service.handler()), env(proxyTo(server.addr())) {}
  static fake::Options options() {
    fake::Options o;
    o.script = *fake::parseScript("6901028941068\tgarbage\tnot json\n");
    return o;
  }
  fake::FakeCentral service;
  TestServer server;
  ScopedEnv env;
};

TEST(LookupRetryTest, FourAttemptsWithGrowingWaits) {
  FailingService s;
  Result<Product> p = accountWith("id")->lookup(CancelToken(), "6901028941068");
  ASSERT_FALSE(p);
  const std::string& msg = p.error().message;  // the fourth attempt's error
  EXPECT_EQ(msg.rfind("parse: ", 0), 0u) << msg;
  EXPECT_EQ(msg.substr(msg.size() - 15), "(body=not json)") << msg;
  const auto log = s.service.log();
  ASSERT_EQ(log.size(), 4u);
  // The wait doubles after each failed attempt. Four attempts have three gaps, and nothing is
  // waited for after the last. A gap also contains the attempt's own time, hence the 250 ms
  // allowance.
  const int64_t wantGap[] = {500, 1000, 2000};
  for (int k = 0; k < 3; ++k) {
    const int64_t gap = log[k + 1].ms - log[k].ms;
    EXPECT_GE(gap, wantGap[k]) << "after attempt " << k;
    EXPECT_LT(gap, wantGap[k] + 250) << "after attempt " << k;
  }
}

TEST(LookupRetryTest, StopDuringWaitReturnsAtOnce) {
  FailingService s;
  CancelSource cancel;
  auto c = accountWith("id");
  // Must start on its own thread at once: a deferred task would not run until asked for its
  // result, and the loop below would wait forever for the third request.
  auto result = std::async(std::launch::async,
                           [&] { return c->lookup(cancel.get_token(), "6901028941068"); });
  while (s.service.log().size() < 3) std::this_thread::sleep_for(milliseconds(5));
  // Gives the third answer time to arrive and fail, so that the stop falls in the wait and not in
  // a transfer.
  std::this_thread::sleep_for(milliseconds(200));  // well inside the 2 s wait
  const auto stopped = steady_clock::now();
  cancel.request_stop();
  ASSERT_EQ(result.wait_for(milliseconds(100)), std::future_status::ready);
  EXPECT_LT(steady_clock::now() - stopped, milliseconds(100));
  Result<Product> p = result.get();
  ASSERT_FALSE(p);
  // The stop replaces the parse error of the attempts already made, and the log shows that no
  // fourth request followed.
  EXPECT_EQ(p.error().message, "context canceled");
  EXPECT_EQ(s.service.log().size(), 3u);
}

// The token must be looked at before the first attempt too, not just during the waits.
TEST(LookupRetryTest, NoRequestOnceStopped) {
  FailingService s;
  CancelSource cancel;
  cancel.request_stop();
  Result<Product> p = accountWith("id")->lookup(cancel.get_token(), "6901028941068");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "context canceled");
  EXPECT_TRUE(s.service.log().empty());
}

}  // namespace
}  // namespace norvu
