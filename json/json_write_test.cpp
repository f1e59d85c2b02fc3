/*
 * Runs appendJSONString over a table of inputs and compares the whole quoted literal, covering
 * short escapes, control bytes, HTML characters and malformed UTF-8.
 */
#include "json/json_write.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(AppendJSONString, EscapesAsTheProductsFileWants) {
  struct Case {
    // Held as std::string because the NUL and control-byte inputs are built with an explicit
    // length; a C string would end at the NUL.
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"A&B <x>", R"("A\u0026B \u003cx\u003e")"},
      {"a\tb", R"("a\tb")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\x7f/", "\"\x7f/\""},
      {"可口可乐 500ml", "\"可口可乐 500ml\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},            // cut multi-byte sequence: each byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    // Fresh for each case, since the function appends and would keep earlier output.
    std::string out;
    appendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << "input: " << c.in;
  }
}

}  // namespace
}  // namespace norvu
