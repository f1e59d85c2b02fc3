/*
 * Compares the exact header text of attachmentDisposition for three kinds of name: bare token,
 * quoted, and quoted with filename* added.
 */
#include "http/content_disposition.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

// ';' is no token character and forces quotes; a tab is ASCII but a control character, so it
// brings filename* as well.
TEST(ContentDispositionTest, Table) {
  struct Case {
    const char* name;
    const char* header;
  } cases[] = {
      {"products.csv", "attachment; filename=products.csv"},
      {"a b.jsonl", "attachment; filename=\"a b.jsonl\""},
      {"say \"hi\"\\.csv", "attachment; filename=\"say _hi__.csv\""},
      // 商品 2.xlsx: each Chinese character is one underscore in the stand-in.
      {"\xE5\x95\x86\xE5\x93\x81 2.xlsx",
       "attachment; filename=\"__ 2.xlsx\"; filename*=UTF-8''%E5%95%86%E5%93%81%202.xlsx"},
      {"a;b%.csv", "attachment; filename=\"a;b%.csv\""},
      {"tab\t.csv", "attachment; filename=\"tab_.csv\"; filename*=UTF-8''tab%09.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachmentDisposition(c.name), c.header) << c.name;
}

}  // namespace
}  // namespace norvu
