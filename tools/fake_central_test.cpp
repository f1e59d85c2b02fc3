#include "tools/fake_central_service.h"

#include <gtest/gtest.h>

#include "lookup/central_library.h"
#include "platform/md5.h"
#include "testing/http_test_client.h"
#include "testing/test_server.h"

namespace norvu::fake {
namespace {

// The fake must accept exactly what the collector sends and reject each kind of mistake a
// client could make, or tests against it prove nothing.
TEST(FakeCentralTest, SignatureCheck) {
  const int64_t now = 1738303509;
  const std::string url = lookupURL("a b&c", "6901028941068", "1738303509000");
  const std::string good = url.substr(url.find('?') + 1);
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string q = good;
    q.replace(q.find(from), from.size(), to);
    return q;
  };
  struct Case {
    const char* name;
    std::string query;
    std::string ua = "Mozilla/5.0";
    int64_t clock = 1738303509;
    const char* fault = "";
  } cases[] = {
      {"as the collector sends it", good},
      {"clock a few minutes off", good, "Mozilla/5.0", now + 240},
      {"clock too far off", good, "Mozilla/5.0", now + 400, "sparm3 clock"},
      {"keys unsorted",
       with("barcode=6901028941068&barcodetype=tessal", "barcodetype=tessal&barcode=6901028941068"),
       "Mozilla/5.0", now, "parameter order: barcodetype at 0"},
      {"regnum", with("regnum=1", "regnum=2"), "Mozilla/5.0", now, "regnum"},
      {"barcodetype", with("tessal", "ean13"), "Mozilla/5.0", now, "barcodetype"},
      {"sparm1 of escaped id", with("sparm1=" + md5hex("a b&c"), "sparm1=" + md5hex("a+b%26c")),
       "Mozilla/5.0", now, "sparm1"},
      {"sparm2 with milliseconds",
       with("sparm2=" + md5hex("69010289410681738303509000"),
            "sparm2=" + md5hex("69010289410681738303509987")),
       "Mozilla/5.0", now, "sparm2"},
      {"sparm4 missing", with("&sparm4=", ""), "Mozilla/5.0", now, "expected 8 parameters"},
      {"sparm4 filled", good + "x", "Mozilla/5.0", now, "sparm4"},
      {"user agent", good, "curl/7.88.1", now, "User-Agent"},
  };
  for (const Case& c : cases) {
    const LookupCheck check = checkLookupRequest(c.query, c.ua, c.clock);
    EXPECT_EQ(check.fault, c.fault) << c.name;
    EXPECT_EQ(check.barcode, "6901028941068") << c.name;
  }
}

// The fake's digest is its own: RFC 1321's examples, and the program's digest agreeing with it.
TEST(FakeCentralTest, OwnDigest) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(fake::md5Hex(text), want) << text;
  for (const std::string& text :
       {std::string("a b&c"), std::string("690102894106817383035090"), std::string(200, 'x')})
    EXPECT_EQ(fake::md5Hex(text), md5hex(text)) << text;
}

// The catalogue calls a code with a wrong check digit invalid; its rule is checked against codes
// whose digits are known from outside the program, not against the program's own rule.
TEST(FakeCentralTest, CheckDigit) {
  const struct {
    const char* code;
    bool valid;
  } cases[] = {
      {"4006381333931", true},  {"9780306406157", true},
      {"6901028941068", true},  {"0000000000000", true},
      {"4006381333932", false}, {"9780306406152", false},
      {"400638133393", false},  {"40063813339310", false},
      {"40063813339a1", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validEAN13(c.code), c.valid) << c.code;
}

TEST(FakeCentralTest, ScriptLines) {
  Result<Script> s =
      parseScript("# comment\n\n1\tstall:250\n1\tjson:{\"a\":\"\t\"}\r\n2\tmiss\t没有\n");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ((*s)["1"].size(), 2u);
  EXPECT_EQ((*s)["1"][0].stallMs, 250);
  EXPECT_EQ((*s)["1"][1].arg, "{\"a\":\"\t\"}");
  EXPECT_EQ((*s)["2"][0].arg, "没有");
  EXPECT_FALSE(parseScript("1\tfly\n"));
  EXPECT_FALSE(parseScript("1\tstall:x\n"));
}

// Beyond the limit the page says when to come back only when asked to: the collector's pacing is
// tested against both kinds of library.
TEST(FakeCentralTest, RateLimitPageCarriesRetryAfterOnlyWhenAsked) {
  for (const int retryAfter : {-1, 7}) {
    Options o;
    o.rateLimit = 1;
    o.retryAfter = retryAfter;
    FakeCentral fake(o);
    norvu::testing::TestServer server(fake.handler());
    std::optional<std::string> limited;        // the 429's Retry-After, "" for none
    for (int i = 0; i < 5 && !limited; ++i) {  // five quick ones: two share a second
      const auto a = norvu::httptest::roundTrip(
          server.port(), "GET " + std::string(kLookupPath) +
                             "?x HTTP/1.1\r\nHost: x\r\nUser-Agent: Mozilla/5.0\r\n\r\n");
      const auto field = a.find("Retry-After");
      const std::string value = field == a.end() ? "" : std::string(field->value());
      if (a.result_int() == 429) {
        limited = value;
      } else {
        EXPECT_EQ(value, "") << "not limited, no Retry-After";
      }
    }
    ASSERT_TRUE(limited) << retryAfter;
    EXPECT_EQ(*limited, retryAfter < 0 ? "" : std::to_string(retryAfter));
  }
}

// The companies catalogue must look like numbered blocks, or a benchmark of leaving empty blocks
// measures nothing: the same seed gives the same catalogue, a few bodies in a hundred at most are
// products, and each stretch of 1,000-blocks that hold products starts with one (companies number
// from the low end of their block).
TEST(FakeCentralTest, CompaniesCatalogueNumbersFromBlockStarts) {
  const int64_t first = 690100000000;
  const CompanyCatalogue a(3), same(3), other(4);
  int64_t hits = 0, differ = 0;
  bool lastBlockHeld = false;
  for (int64_t block = 0; block < 200; ++block) {
    bool held = false;
    for (int64_t i = 0; i < 1000; ++i) {
      const int64_t body = first + block * 1000 + i;
      const bool hit = a.isHit(body);
      EXPECT_EQ(hit, same.isHit(body));
      differ += hit != other.isHit(body);
      hits += hit;
      held = held || hit;
    }
    if (held && !lastBlockHeld) EXPECT_TRUE(a.isHit(first + block * 1000)) << block;
    lastBlockHeld = held;
  }
  EXPECT_GT(hits, 200);
  EXPECT_LT(hits, 200 * 1000 / 50);
  EXPECT_GT(differ, 0);
}

}  // namespace
}  // namespace norvu::fake
