#include "base/unicode_text.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(UnicodeTextTest, TrimAndCut) {
  struct Trim {
    const char* in;
    const char* want;
  } trims[] = {
      {" \u3000可乐\u3000 ", "可乐"}, {"\u00A0\t\r\n x y \u2003\u205F\u0085", "x y"},
      {"x\u200B", "x\u200B"},      // zero-width space is not white space
      {"\xA0x\xA0", "\xA0x\xA0"},  // a lone byte is not a no-break space
      {"\u3000 \u3000", ""},
  };
  for (const Trim& c : trims) EXPECT_EQ(trimUnicodeSpace(c.in), c.want) << c.in;

  EXPECT_EQ(firstChars("中文字", 2), "中文");
  EXPECT_EQ(firstChars("ab", 120), "ab");
  EXPECT_EQ(firstChars("\xff\xe4\xb8中", 3), "\xff\xe4\xb8");  // each invalid byte is one character
}

}  // namespace
}  // namespace norvu
