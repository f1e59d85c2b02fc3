/*
 * Table-driven checks of the text helpers an import uses: building the login body, decoding the
 * import request and the login answer, and trimming the address. The two decoders follow different
 * rules: decodeImportReq refuses broken syntax or a wrong type as BadInput, while decodeLoginResp
 * has no failure result and leaves empty what it cannot use.
 */
#include "goods/import_decode.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(ImportDecode, LoginBodyIsCompactWithSortedKeysAndValuesAsGiven) {
  struct Case {
    std::string user, pass, want;
  } cases[] = {
      {"admin", "admin123", R"({"password":"admin123","username":"admin"})"},
      {" bob ", "   ", R"({"password":"   ","username":" bob "})"},
      {"张三", "密\"码\\", R"({"password":"密\"码\\","username":"张三"})"},
      {"a<b>&c", "x\ny", R"({"password":"x\ny","username":"a\u003cb\u003e\u0026c"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(loginBody(c.user, c.pass), c.want) << c.user;
}

TEST(ImportDecode, ImportRequest) {
  struct Case {
    std::string body;
    bool ok;
    std::string url = "", user = "", pass = "";
    bool hitsOnly = false;
  } cases[] = {
      {R"({"api_url":"http://h:1/","username":"u","password":"p"})", true, "http://h:1/", "u", "p"},
      {R"({"API_URL":"x","Username":" u ","password":"  "} trailing garbage)", true, "x", " u ",
       "  "},
      {R"({"api_url":"x","other":{"n":[1,true,null]}})", true, "x", "", ""},
      {"null", true, "", "", ""},
      {R"({"api_url":"\ud800","username":"a\udc00","password":"\ud83d\ude00"})", true,
       "\xEF\xBF\xBD", "a\xEF\xBF\xBD", "\xF0\x9F\x98\x80"},
      {"", false},
      {"not json", false},
      {R"({"api_url":"x")", false},
      {R"([{"api_url":"x"}])", false},
      {R"("text")", false},
      {"12", false},
      {"true", false},
      {R"({"api_url":5,"username":"u","password":"p"})", false},
      {R"({"username":{"a":"b"}})", false},
      {R"({"api_url":"x","hits_only":true})", true, "x", "", "", true},
      {R"({"HITS_ONLY":true,"hits_only":false,"Hits_Only":true})", true, "", "", "", true},
      {R"({"hits_only":null})", true},
      {R"({"hits_only":"yes"})", false},
      {R"({"hits_only":1})", false},
  };
  for (const auto& c : cases) {
    auto got = decodeImportReq(c.body);
    // Fatal, because *got below may be read only after a success; a mismatch ends the test before
    // the later rows.
    ASSERT_EQ(got.ok(), c.ok) << c.body;
    if (!c.ok) {
      EXPECT_EQ(got.error().kind, ErrorKind::BadInput) << c.body;
      EXPECT_FALSE(got.error().message.empty()) << c.body;
      continue;
    }
    const ImportReq& req = *got;
    EXPECT_EQ(req.APIURL, c.url) << c.body;
    EXPECT_EQ(req.Username, c.user) << c.body;
    EXPECT_EQ(req.Password, c.pass) << c.body;
    EXPECT_EQ(req.HitsOnly, c.hitsOnly) << c.body;
  }
}

// Only slashes at the very end go: an address ending in a slash and a space stays whole, and
// slashes alone leave an empty string.
TEST(ImportDecode, TrailingSlashesAllGo) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://h:8080", "http://h:8080"},
      {"http://h:8080/", "http://h:8080"},
      {"http://h:8080/goods///", "http://h:8080/goods"},
      {"///", ""},
      {"http://h/a/ ", "http://h/a/ "},
  };
  for (const auto& c : cases) EXPECT_EQ(trimTrailingSlashes(c.in), c.out) << c.in;
}

// An error counts as present once it is an object, even an empty one. A later null clears it, but
// a later object merges into it: message "a" followed by {} keeps "a".
TEST(ImportDecode, LoginAnswerDecodesWhatItCan) {
  struct Case {
    std::string body;
    std::string token;
    bool hasError;
    std::string message;
  } cases[] = {
      {R"({"token":"tok-1"})", "tok-1", false, ""},
      {R"({"Token":"tok-1","ERROR":{"Message":"m"}})", "tok-1", true, "m"},
      {R"({"error":{"message":"用户名或密码错误"}})", "", true, "用户名或密码错误"},
      {R"({"error":{}})", "", true, ""},
      {R"({"error":{"message":7}})", "", true, ""},
      {R"({"error":null,"token":"t"})", "t", false, ""},
      {R"({"error":{"message":"a"},"error":null})", "", false, ""},
      {R"({"error":{"message":"a"},"error":{}})", "", true, "a"},
      {R"({"error":"bad password"})", "", false, ""},
      {R"({"token":5,"error":{"message":"m"}})", "", true,
       "m"},  // a wrong type does not stop the rest
      {R"({"token":"a","token":"b"})", "b", false, ""},
      {R"({"token":"t\ud800","error":{"message":"\udc00m"}})", "t\xEF\xBF\xBD", true,
       "\xEF\xBF\xBDm"},
      {R"({"\ud800":"x","token":"t"})", "t", false, ""},
      {R"({"token":"t","x":"\q"})", "", false, ""},  // a broken escape anywhere: nothing counts
      {R"({"token":"t","x":[1,{"y":null}]} {"token":"u"})", "t", false, ""},
      {R"({"token":"t","error":{"message":"m"})", "", false, ""},  // cut: nothing counts
      {R"([{"token":"t"}])", "", false, ""},
      {"<html><body>login</body></html>", "", false, ""},
      {"", "", false, ""},
  };
  for (const auto& c : cases) {
    LoginResp r = decodeLoginResp(c.body);
    EXPECT_EQ(r.Token, c.token) << c.body;
    ASSERT_EQ(r.Error.has_value(), c.hasError) << c.body;
    if (c.hasError) {
      EXPECT_EQ(r.Error->Message, c.message) << c.body;
    }
  }
}

}  // namespace
}  // namespace norvu
