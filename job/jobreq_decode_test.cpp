/*
 * Checks decodeJobReq, which turns a JSON body into a JobReq or an error, from both sides.
 * Accepted bodies are compared with a wanted JobReq through one text rendering of both, so fields
 * a body leaves out must come back at their defaults. Refused bodies must yield an error of kind
 * BadInput, and for a few of them the message is checked too. Nesting is tried right at
 * kMaxJSONNesting and far beyond it.
 */
#include "job/jobreq_decode.h"
#include "json/json_read.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvu {
namespace {

// Flattens a request into one line, so a single EXPECT_EQ compares all the fields listed here and
// a mismatch prints both requests whole. A field left out of this text would go uncompared.
std::string show(const JobReq& j) {
  return "mode=" + j.Mode + " start=" + j.StartBody + " end=" + j.EndBody + " list=" + j.List +
         " conc=" + std::to_string(j.Concurrency) + " delay=" + std::to_string(j.DelayMs) +
         " log_miss=" + (j.LogMiss ? "true" : "false") + " out=" + j.OutFile + " sdog=" + j.SdogID +
         " recheck=" + (j.RecheckMisses ? "true" : "false") +
         " throttle=" + (j.AutoThrottle ? "true" : "false") +
         " skip_after=" + std::to_string(j.SkipEmptyAfter) +
         " block=" + std::to_string(j.BlockSize);
}

JobReq withMode(std::string mode) {
  JobReq j;
  j.Mode = std::move(mode);
  return j;
}

TEST(DecodeJobReq, AcceptsWhatTheRulesAllow) {
  // The texts and numbers all differ, so a value decoded into the wrong one of those fields shows
  // up in the comparison.
  const JobReq full{.Mode = "range",
                    .StartBody = "690100000000",
                    .EndBody = "690100000009",
                    .List = "1\n2",
                    .Concurrency = 5,
                    .DelayMs = 250,
                    .LogMiss = true,
                    .OutFile = "out.jsonl",
                    .SdogID = "acct",
                    .RecheckMisses = true,
                    .AutoThrottle = true,
                    .SkipEmptyAfter = 50,
                    .BlockSize = 10000};
  // Both ends of int32. The refusal test holds the neighbours just outside: 2147483648 and
  // -2147483649.
  const JobReq conc{.Concurrency = -2147483648, .DelayMs = 2147483647};
  const JobReq zero{.Concurrency = 0};
  JobReq bogusList = withMode("bogus");
  bogusList.List = "\xEF\xBF\xBD";

  struct Case {
    const char* name;
    std::string body;
    JobReq want;
  };
  // Some literals are split in two because a C++ hex escape swallows every hex digit after it:
  // "\xff" followed directly by b would read as \xffb.
  const Case cases[] = {
      {"every key",
       R"({"mode":"range","start_body":"690100000000","end_body":"690100000009","list":"1\n2",)"
       R"("concurrency":5,"delay_ms":250,"log_miss":true,"out_file":"out.jsonl","sdog_id":"acct",)"
       R"("recheck_misses":true,"auto_throttle":true,"skip_empty_after":50,"block_size":10000})",
       full},
      {"null body", "null", JobReq{}},
      {"null body, garbage after", " null xyz", JobReq{}},
      {"null body, garbage right after", "nullx", JobReq{}},
      {"empty object", "{}", JobReq{}},
      {"only the first value counts", R"({"mode":"list"} {"mode":"range"} garbage)",
       withMode("list")},
      {"key in other case", R"({"MoDe":"list"})", withMode("list")},
      {"later duplicate wins", R"({"mode":"range","MODE":"list"})", withMode("list")},
      {"null member keeps the value", R"({"mode":"list","mode":null})", withMode("list")},
      {"unknown keys ignored", R"({"x":[1,{"y":null},true],"mode":"list","z":-1.5e3})",
       withMode("list")},
      {"texts untrimmed", R"({"mode":" list "})", withMode(" list ")},
      {"escapes decoded", R"({"mode":"\u4e2d\"\/"})", withMode("中\"/")},
      {"invalid UTF-8 repaired",
       "{\"mode\":\"a\xff"
       "b\"}",
       withMode("a\xEF\xBF\xBD"
                "b")},
      {"lone surrogates as U+FFFD", R"({"mode":"bogus","list":"\ud800"})", bogusList},
      {"lone low surrogate, high before a non-surrogate", R"({"mode":"\udc00x\ud800\u0041"})",
       withMode("\xEF\xBF\xBDx\xEF\xBF\xBD"
                "A")},
      {"surrogate pair", R"({"mode":"\ud83d\ude00"})", withMode("\xF0\x9F\x98\x80")},
      {"lone surrogate in a key", R"({"\ud800":1,"mo\u0064e":"list"})", withMode("list")},
      {"int32 bounds", R"({"concurrency":-2147483648,"delay_ms":2147483647})", conc},
      {"negative zero", R"({"concurrency":-0})", zero},
  };
  for (const auto& c : cases) {
    auto got = decodeJobReq(c.body);
    // ASSERT, not EXPECT: *got below needs a value, so a refused body ends the test here.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    EXPECT_EQ(show(*got), show(c.want)) << c.name;
  }
}

// Nested n levels deep inside an unknown member: {"x":[[…]]} holds n arrays below the object.
std::string nestedIn(int arrays) {
  // nestedIn(2) gives {"mode":"list","x":[[]]}: two arrays, three levels with the object.
  return R"({"mode":"list","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

TEST(DecodeJobReq, NestingIsBoundedNotFatal) {
  EXPECT_TRUE(decodeJobReq(nestedIn(kMaxJSONNesting - 1)).ok());  // the object is one level
  // One array more than the line above makes kMaxJSONNesting + 1 levels, the first depth refused.
  EXPECT_FALSE(decodeJobReq(nestedIn(kMaxJSONNesting)).ok());
  // Deep enough to overflow a thread's stack if it were walked.
  EXPECT_FALSE(decodeJobReq(nestedIn(1000000)).ok());
}

TEST(DecodeJobReq, RefusesFormatErrors) {
  // 3.0, 1e2 and 1000.0 are whole in value but refused for their form: a number with a fraction or
  // exponent does not count as an integer. The last two bodies show that an unknown member's value
  // must still be valid JSON, although it is ignored.
  const char* bodies[] = {
      "",
      "   ",
      "not json",
      R"({"mode":"list")",
      "[]",
      R"("list")",
      "3",
      "true",
      R"({"concurrency":"3"})",
      R"({"concurrency":2.5})",
      R"({"concurrency":3.0})",
      R"({"delay_ms":1e2})",
      R"({"concurrency":2147483648})",
      R"({"delay_ms":-2147483649})",
      R"({"concurrency":99999999999999999999999})",
      R"({"concurrency":true})",
      R"({"mode":1})",
      R"({"list":["1"]})",
      R"({"log_miss":"true"})",
      R"({"log_miss":1})",
      R"({"recheck_misses":"yes"})",
      R"({"auto_throttle":1})",
      R"({"auto_throttle":"true"})",
      R"({"skip_empty_after":"50"})",
      R"({"skip_empty_after":true})",
      R"({"block_size":1e3})",
      R"({"block_size":1000.0})",
      R"({"sdog_id":{}})",
      R"({"x":tru,"mode":"list"})",
      R"({"x":01})",
  };
  for (const char* body : bodies) {
    auto got = decodeJobReq(body);
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_EQ(got.error().kind, ErrorKind::BadInput) << body;
  }
}

// The reason names what was wrong and where, for whoever reads the log or debugs a client.
TEST(DecodeJobReq, SaysWhyABodyIsRefused) {
  // Each reason is only a part of the message. Log_Miss keeps the client's own spelling, and the
  // last one stops after the colon, leaving the wording of the syntax error open.
  const struct {
    const char* body;
    const char* reason;
  } cases[] = {
      {"", "no JSON value"},
      {"[]", "not a JSON object"},
      {R"({"concurrency":2.5})", R"(member "concurrency" must be a whole number)"},
      {R"({"Log_Miss":1})", R"(member "Log_Miss" must be true or false)"},
      {R"({"x":01})", R"(member "x": )"},
  };
  for (const auto& c : cases) {
    auto got = decodeJobReq(c.body);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_THAT(got.error().message, ::testing::HasSubstr(c.reason)) << c.body;
  }
}

}  // namespace
}  // namespace norvu
