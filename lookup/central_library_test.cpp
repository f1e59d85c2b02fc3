/*
 * Pins the text of the signed URL and the reading of an answer body into a Product, with no
 * network involved. lookupURL is compared with a literal URL at a fixed clock reading, and
 * CentralLibrary::request is then compared with lookupURL, so both rest on the same fixed text.
 * Answers go through readAnswer, which chains decodeAnswer and productFromAnswer as
 * CentralLibrary::decode does, but without a status code or failure kind.
 */
#include "lookup/central_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clock.h"

namespace norvu {
namespace {

using namespace std::chrono;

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
  // The pairs go in as b, a, ab and come out sorted, with "a" before its extension "ab". An empty
  // value still keeps its '='.
  EXPECT_EQ(encodeQuery({{"b", "2"}, {"a", "x y"}, {"ab", ""}}), "a=x+y&ab=&b=2");
}

// A clock reading 987 ms into a second and an account id that needs escaping: the timestamp
// drops the fraction, sparm3 is the second count, sparm1 signs the raw (unescaped) id.
TEST(LookupRequestTest, SignedURLForFixedClock) {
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

// The protocol keeps the second's timestamp and the account's digest between calls: its URLs must
// stay those of lookupURL across a change of second, of barcode and a barcode to escape.
TEST(LookupRequestTest, ProtocolBuildsTheSameURLAsLookupURL) {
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
  // One protocol object serves all the cases of an account, so its cached second carries over: the
  // second case reuses 1738303509, the third must replace it, and the last goes back to second 0,
  // which must still differ from the initial -1.
  for (const char* sdogID : {"demo-sdogid", "a b&c/中", ""}) {
    CentralLibrary protocol(sdogID);
    // request must replace this text, not append to it.
    std::string url = "left over from an earlier lookup";
    for (const Case& c : cases) {
      protocol.request(c.barcode, c.at, url);
      EXPECT_EQ(url, lookupURL(sdogID, c.barcode, timestampText(c.at)))
          << sdogID << " " << c.barcode;
    }
  }
}

// One answer body in, the record (or the error text) out.
struct AnswerCase {
  const char* name;
  std::string body;
  const char* status;  // nullptr: decoding must fail
  // The default also checks something: a miss whose record carries an item_name must still leave
  // Name empty.
  const char* itemName = "";
  const char* retmsg = "";
};

// The barcode and time are fixed, so the cases differ only in the body; a decoding error is passed
// on unchanged.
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
  // A body without a "<string" element, such as the bare record or the HTML page, reaches the
  // decoder whole. "null" and "{}" decode to empty fields, and an empty retcode is not "1", hence
  // a miss.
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
      // Searching backwards from position 0 can only match at the start, so this is a prefix test;
      // the reader's own wording after it is left open.
      EXPECT_EQ(p.error().message.rfind("parse: ", 0), 0u) << p.error().message;
      continue;
    }
    // Must be an ASSERT, as the lines below dereference p. It ends the whole test, so later cases
    // do not run after a failure here.
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Status, c.status);
    EXPECT_EQ(p->Name, c.itemName);
    EXPECT_EQ(p->RetMsg, c.retmsg);
    EXPECT_EQ(p->Barcode, "6901028941068");
    EXPECT_EQ(p->Source, lookupHost);
  }
}

// Each field holds a different value padded with spaces, so two swapped fields or a missed trim
// would show. The record's own barcode, "echo", must not replace the one asked for.
TEST(LookupAnswerTest, HitFieldMapping) {
  Result<Product> p = readAnswer(
      R"({"retcode":"1","barcode":"echo","item_name":" n ","item_size":" s ","unit_no":" u ",)"
      R"("item_area":" a ","birth_com":" m ","birth_doc":" l ","inprice":" 1.5 ","sellprice":" 2 "})");
  ASSERT_TRUE(p) << p.error().message;
  // Filled by position, so it depends on the order of Product's members.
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

TEST(LookupAnswerTest, ParseErrorQuotesBodyByCharacters) {
  Result<RawResp> empty = decodeAnswer("");
  ASSERT_FALSE(empty);
  // 8 is the length of " (body=)", the ending when there is nothing to quote.
  EXPECT_EQ(empty.error().message.substr(empty.error().message.size() - 8), " (body=)");

  // Each character takes three bytes in UTF-8, so the expected quote is 360 bytes long; a cut at
  // 120 bytes would keep only 40 characters.
  std::string chinese;
  for (int i = 0; i < 500; ++i) chinese += "错";
  Result<RawResp> r = decodeAnswer(chinese);
  ASSERT_FALSE(r);
  std::string first120;
  for (int i = 0; i < 120; ++i) first120 += "错";
  const std::string& msg = r.error().message;
  EXPECT_EQ(msg.substr(msg.size() - first120.size() - 1), first120 + ")");
  // The ending alone would also match a longer quote, as all the characters are equal; tying it to
  // "(body=" proves there are exactly 120.
  EXPECT_NE(msg.find("(body=" + first120 + ")"), std::string::npos) << msg;
}

}  // namespace
}  // namespace norvu
