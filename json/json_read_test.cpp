/*
 * Checks the JSON decoding rules against literal inputs and the outcome each must have. The record
 * tests send a whole text through decodeStringObjectText, so UTF-8 repair, framing, parsing and
 * key matching run together, and the filled fields are compared as text. The framing and repair
 * tests call their functions directly, where the framer's own verdict and an untouched output can
 * be seen. No state passes between tests.
 */
#include "json/json_read.h"

#include <string>

#include <gtest/gtest.h>

namespace norvu {
namespace {

// A small record with keys that exercise the special case folds (s and k).
struct Rec {
  std::string barcode, name, spec, kind;
  // A field that no member filled leaves nothing between its bars: barcode 1 and name A give
  // "1|A||".
  std::string show() const { return barcode + "|" + name + "|" + spec + "|" + kind; }
};

// keys[i] fills *fields[i], so both arrays must keep the same order. Members are stored as they
// are met: {"barcode":"1","name":true} fails but leaves barcode at "1", so r counts only when this
// returns true.
bool decode(std::string_view text, Rec& r) {
  static constexpr std::string_view keys[] = {"barcode", "name", "spec", "kind"};
  std::string* fields[] = {&r.barcode, &r.name, &r.spec, &r.kind};
  return decodeStringObjectText(text, StringFields{keys, fields, 4}).ok();
}

// The failing rows stop at different stages. The framer refuses a trailing comma, a missing colon
// or a raw tab; 01, tru and \q get past it, since it only delimits scalars and steps over the byte
// after a backslash, and fail when the member's value is read. A byte-order mark is valid UTF-8,
// so repair keeps it and the text does not begin with '{'.
TEST(DecodeStringObjectText, Table) {
  struct Case {
    const char* what;
    std::string in;
    bool ok;
    std::string want;  // barcode|name|spec|kind when ok
  } cases[] = {
      {"plain", R"({"barcode":"1","name":"A"})", true, "1|A||"},
      {"white space around tokens", " \r\n\t{ \"barcode\" : \"1\" ,\n\"name\":\"A\" } \n", true,
       "1|A||"},
      {"top-level null is an empty record", " null ", true, "|||"},
      {"empty object", "{}", true, "|||"},
      {"key case ignored", R"({"BarCode":"1","NAME":"A"})", true, "1|A||"},
      {"long s folds onto s", "{\"\xC5\xBFpec\":\"x\"}", true, "||x|"},
      {"escaped long s folds too", R"({"\u017Fpec":"x"})", true, "||x|"},
      {"Kelvin sign folds onto k", "{\"\xE2\x84\xAAind\":\"x\"}", true, "|||x"},
      {"other non-ASCII does not fold", "{\"n\xC3\xA4me\":\"x\"}", true, "|||"},
      {"escaped key", R"({"\u0062arcode":"1"})", true, "1|||"},
      {"later duplicate wins", R"({"barcode":"1","barcode":"2"})", true, "2|||"},
      {"later folded duplicate wins", R"({"barcode":"1","BARCODE":"2"})", true, "2|||"},
      {"null leaves the field", R"({"barcode":"1","barcode":null})", true, "1|||"},
      {"unknown keys ignored, nested",
       R"({"x":{"a":[1,-2.5e3,{"b":null}],"t":true},"barcode":"1"})", true, "1|||"},
      {"escapes", R"({"name":"\"\\\/\b\f\n\r\t\u4e2d\u00E9"})", true,
       "|\"\\/\b\f\n\r\t\xE4\xB8\xAD\xC3\xA9||"},
      {"surrogate pair", R"({"name":"\ud83d\ude00"})", true, "|\xF0\x9F\x98\x80||"},
      {"lone high surrogate", R"({"name":"\ud800x"})", true, "|\xEF\xBF\xBDx||"},
      {"lone low surrogate", R"({"name":"\udc00"})", true, "|\xEF\xBF\xBD||"},
      {"high then high+low", R"({"name":"\ud800\ud800\udc00"})", true,
       "|\xEF\xBF\xBD\xF0\x90\x80\x80||"},
      {"high then non-surrogate escape", R"({"name":"\ud800\u0041"})", true,
       "|\xEF\xBF\xBD"
       "A||"},
      {"invalid byte becomes U+FFFD",
       "{\"name\":\"a\xFF"
       "b\"}",
       true,
       "|a\xEF\xBF\xBD"
       "b||"},
      {"cut sequence: one U+FFFD per byte", "{\"name\":\"\xE4\xB8\"}", true,
       "|\xEF\xBF\xBD\xEF\xBF\xBD||"},
      {"raw UTF-8 kept", "{\"name\":\"可口可乐\"}", true, "|可口可乐||"},

      {"wrong type: number", R"({"barcode":1})", false, ""},
      {"wrong type: bool", R"({"name":true})", false, ""},
      {"wrong type: object", R"({"name":{}})", false, ""},
      {"wrong type: array", R"({"name":["a"]})", false, ""},
      {"top-level array", R"([{"barcode":"1"}])", false, ""},
      {"top-level string", R"("1")", false, ""},
      {"top-level number", "1", false, ""},
      {"empty text", "  ", false, ""},
      {"trailing comma", R"({"barcode":"1",})", false, ""},
      {"cut off", R"({"barcode":"1")", false, ""},
      {"data after the value", R"({"barcode":"1"} x)", false, ""},
      {"second value", R"({"barcode":"1"}{})", false, ""},
      {"bad literal in unknown member", R"({"x":tru,"barcode":"1"})", false, ""},
      {"bad number in unknown member", R"({"x":01})", false, ""},
      {"bad number in nested unknown", R"({"x":[1.]})", false, ""},
      {"bad escape", R"({"name":"\q"})", false, ""},
      {"bad escape in unknown member", R"({"x":"\x41"})", false, ""},
      {"short \\u escape", R"({"name":"\u12"})", false, ""},
      {"raw control byte in string", "{\"name\":\"a\tb\"}", false, ""},
      {"bad null", R"({"name":nul})", false, ""},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, ""},
      {"missing colon", R"({"barcode" "1"})", false, ""},
  };
  // Each row needs a new Rec, or a field it leaves alone would show the previous row's value.
  for (const auto& c : cases) {
    Rec r;
    bool ok = decode(c.in, r);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok && c.ok) {
      EXPECT_EQ(r.show(), c.want) << c.what;
    }
  }
}

// "NAME" also folds onto the first wanted key, "name"; it still selects index 1 because
// wantedKeyIndex tries every key for an exact match before folding.
TEST(DecodeStringObjectText, ExactKeyBeatsFoldedOne) {
  std::string lower, upper;
  static constexpr std::string_view keys[] = {"name", "NAME"};
  std::string* fields[] = {&lower, &upper};
  ASSERT_TRUE(
      decodeStringObjectText(R"({"NAME":"u","Name":"f"})", StringFields{keys, fields, 2}).ok());
  EXPECT_EQ(upper, "u");
  EXPECT_EQ(lower, "f");  // no exact match: the first folding key takes it
}

// The name in the message is the wanted key's, not the input's spelling; the rest of the wording
// is left open.
TEST(DecodeStringObjectText, NamesTheFault) {
  Rec r;
  static constexpr std::string_view keys[] = {"barcode"};
  std::string* fields[] = {&r.barcode};
  Status s = decodeStringObjectText(R"({"barcode":7})", StringFields{keys, fields, 1});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("barcode"), std::string::npos) << s.error().message;
}

// With 9999 arrays the object makes 10000 levels, which pass. With 10000, the last '[' arrives
// while 10000 containers are open and is TooDeep. The million-array text stops at that same
// bracket, before the parser is given anything.
TEST(DecodeStringObjectText, NestingIsBoundedNotFatal) {
  const auto nested = [](int arrays) {
    return R"({"barcode":"1","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  Rec r;
  EXPECT_TRUE(decode(nested(kMaxJSONNesting - 1), r));  // the object is one level
  static constexpr std::string_view keys[] = {"barcode"};
  std::string* fields[] = {&r.barcode};
  Status s = decodeStringObjectText(nested(kMaxJSONNesting), StringFields{keys, fields, 1});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "exceeded max depth");
  // Deep enough to overflow a thread's stack if it were walked.
  EXPECT_FALSE(decode(nested(1000000), r));
}

// An empty want means no complete value. The framer does not judge scalars, so "nul" comes back as
// it stands. In {"a":"} the brace belongs to a string that never closes, so the object is
// incomplete.
TEST(FirstJSONValue, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(  {"a":"}"} tail)", R"({"a":"}"})"},
      {R"({"a":"\"}"}{})", R"({"a":"\"}"})"},
      {"[1,[2]]garbage", "[1,[2]]"},
      {R"("s\"x" y)", R"("s\"x")"},
      {"123 456", "123"},
      {"null,", "null"},
      {"nullx", "null"},
      {"falsey", "false"},
      {"nul", "nul"},
      {R"({"a":)", ""},
      {R"({"a":"})", ""},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(firstJSONValue(c.in), c.want) << c.in;
}

// Where a reader must stop at once instead of reading on for the end of a value: a record cut
// short and followed by more lines would otherwise hold everything after it in memory.
TEST(FrameJSONValue, StopsAtTheFirstImpossibleByte) {
  // Incomplete means more bytes could still finish the value; Bad and TooDeep are final. {"a":12
  // is Incomplete, as its number may go on and its object is open.
  struct Case {
    std::string in;
    JSONFrame want;
  } cases[] = {
      {"{\"barcode\":\"123\n{\"barcode\":\"1\"}\n", JSONFrame::Bad},  // raw LF in a string
      {"{\"barcode\":\"1\",\"name\":\"x\n", JSONFrame::Bad},
      {"{\n{\"barcode\":\"1\"}\n", JSONFrame::Bad},  // '{' where a key must be
      {"{\"x\":[1,\n{\"barcode\":\"1\"}\n{\"barcode\":\"2\"}", JSONFrame::Bad},  // no comma
      {"{\"a\" \"b\"}", JSONFrame::Bad},
      {"{\"a\":1,}", JSONFrame::Bad},
      {"[1 2]", JSONFrame::Bad},
      {"{\"a\":]", JSONFrame::Bad},
      {"[}", JSONFrame::Bad},
      {"}", JSONFrame::Bad},
      {"{\"a\":[1,{\"b\":\"\\\"\"}]", JSONFrame::Incomplete},  // fine so far, just not finished
      {"{\"a\":\"x", JSONFrame::Incomplete},
      {"{\"a\":12", JSONFrame::Incomplete},
      {" {\"a\" : [ 1 , true , null , \"s\" , { } , [ ] ] } tail", JSONFrame::Complete},
      {std::string(kMaxJSONNesting, '[') + std::string(kMaxJSONNesting, ']'), JSONFrame::Complete},
      {std::string(kMaxJSONNesting + 1, '['), JSONFrame::TooDeep},
  };
  for (const auto& c : cases) {
    std::string_view value;
    // The nesting rows hold thousands of brackets, so a failure prints 60 bytes at most.
    EXPECT_EQ(frameJSONValue(c.in, value), c.want) << c.in.substr(0, 60);
  }
}

TEST(RepairUtf8, LeavesValidTextAlone) {
  std::string out = "untouched";
  EXPECT_FALSE(repairUtf8("可口 abc", out));
  EXPECT_EQ(out, "untouched");
  // C0 AF is an overlong form and F4 90 80 80 lies above U+10FFFF, so none of these bytes belongs
  // to a valid sequence and each gets its own U+FFFD: two after a, four after b.
  EXPECT_TRUE(
      repairUtf8("a\xC0\xAF"
                 "b\xF4\x90\x80\x80",
                 out));
  EXPECT_EQ(out,
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace norvu
