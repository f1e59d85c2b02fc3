#include "json/json_write.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(AppendJSONString, EscapesAsTheProductsFileWants) {
  struct Case {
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
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},           // cut multi-byte sequence: each byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},           // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << "input: " << c.in;
  }
}

TEST(ProductLine, AllKeysInOrderAndOneLineFeed) {
  Product p;
  p.Barcode = "6901028941068";
  p.Name = "A&B";
  p.Status = "hit";
  EXPECT_EQ(productLine(p),
            R"({"barcode":"6901028941068","name":"A\u0026B","spec":"","unit":"","area":"",)"
            R"("manufacturer":"","license":"","in_price":"","sell_price":"","status":"hit",)"
            R"("retmsg":"","fetched_at":"","source":""})"
            "\n");
}

TEST(StatsJSON, FreshCollectorShape) {
  std::string out;
  Stats s;
  s.HistoryCount = 2;
  appendStatsJSON(out, s);
  EXPECT_EQ(out,
            R"({"running":false,"total":0,"done":0,"hits":0,"miss":0,"invalid":0,"errors":0,)"
            R"("skipped":0,"current":"","out_file":"","started_at":"","message":"","history_count":2})");
}

}  // namespace
}  // namespace norvu
