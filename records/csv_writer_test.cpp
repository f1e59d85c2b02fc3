#include "records/csv_writer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvu {
namespace {

// Everything the sink received, and in how many pieces.
struct Capture {
  std::string bytes;
  std::vector<size_t> pieces;
  CsvWriter::Sink sink() {
    return [this](std::string_view b) {
      bytes.append(b);
      pieces.push_back(b.size());
      return true;
    };
  }
};

std::string oneField(std::string_view f) {
  Capture cap;
  CsvWriter w(cap.sink());
  w.writeRow(&f, 1);
  w.flush();
  return cap.bytes;
}

TEST(CsvWriter, QuotesExactlyWhenNeeded) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\n"},
      {"plain", "plain\n"},
      {"可口可乐 500ml", "可口可乐 500ml\n"},
      {"a,b", "\"a,b\"\n"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"\n"},
      {"\"", "\"\"\"\"\n"},
      {"line1\nline2", "\"line1\nline2\"\n"},  // bare LF stays bare inside the quotes
      {"cr\rhere", "\"cr\rhere\"\n"},
      {"a\r\nb", "\"a\r\nb\"\n"},
      {"\\.", "\"\\.\"\n"},
      {"\\.x", "\\.x\n"},
      {".\\", ".\\\n"},
      {" lead", "\" lead\"\n"},
      {"trail ", "trail \n"},
      {"in ner", "in ner\n"},
      {"\tx", "\"\tx\"\n"},
      {"\vx", "\"\vx\"\n"},
      {"\fx", "\"\fx\"\n"},
      {"\xC2\x85x", "\"\xC2\x85x\"\n"},                // U+0085
      {"\xC2\xA0x", "\"\xC2\xA0x\"\n"},                // U+00A0
      {"\xE1\x9A\x80x", "\"\xE1\x9A\x80x\"\n"},        // U+1680
      {"\xE2\x80\x80x", "\"\xE2\x80\x80x\"\n"},        // U+2000
      {"\xE2\x80\x8Ax", "\"\xE2\x80\x8Ax\"\n"},        // U+200A
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx\n"},            // U+200B is not white space
      {"\xE2\x80\xA8x", "\"\xE2\x80\xA8x\"\n"},        // U+2028
      {"\xE2\x80\xA9x", "\"\xE2\x80\xA9x\"\n"},        // U+2029
      {"\xE2\x80\xAFx", "\"\xE2\x80\xAFx\"\n"},        // U+202F
      {"\xE2\x81\x9Fx", "\"\xE2\x81\x9Fx\"\n"},        // U+205F
      {"\xE3\x80\x80名称", "\"\xE3\x80\x80名称\"\n"},  // U+3000, the ideographic space
      {"名称\xE3\x80\x80", "名称\xE3\x80\x80\n"},      // only the first character counts
      {"\xE3\x80\x81x", "\xE3\x80\x81x\n"},            // U+3001 is punctuation
      {"\xC2\xA9x", "\xC2\xA9x\n"},                    // U+00A9
      {"\x1Fx", "\x1Fx\n"},
      // Long fields: the character that forces quotes at the edges of 8- and 16-byte blocks.
      {std::string(15, 'x') + ",", "\"" + std::string(15, 'x') + ",\"\n"},
      {std::string(16, 'x') + "\"", "\"" + std::string(16, 'x') + "\"\"\"\n"},
      {std::string(31, 'x') + "\n", "\"" + std::string(31, 'x') + "\n\"\n"},
      {std::string(7, 'x') + "\r" + std::string(40, 'y'),
       "\"" + std::string(7, 'x') + "\r" + std::string(40, 'y') + "\"\n"},
      {std::string(40, 'x') + " - +", std::string(40, 'x') + " - +\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(oneField(c.in), c.out) << "field: " << c.in;
}

TEST(CsvWriter, RowsAreCommaSeparatedWithEmptyFieldsBare) {
  Capture cap;
  CsvWriter w(cap.sink());
  std::string_view row1[] = {"6901028941068", "", "", "a,b", ""};
  std::string_view row2[] = {"", "", "", "", ""};
  w.writeRow(row1, 5);
  w.writeRow(row2, 5);
  w.flush();
  EXPECT_EQ(cap.bytes, "6901028941068,,,\"a,b\",\n,,,,\n");
}

// The bytes left in the buffer by an earlier, longer row must not decide the quoting of a later
// one.
TEST(CsvWriter, ShortCleanRowAfterLongQuotedRow) {
  Capture cap;
  CsvWriter w(cap.sink(), 8);  // every row fills the buffer and goes out at once
  std::string quotes(40, '"');
  std::string_view long1[] = {quotes, "a,b"};
  std::string_view short1[] = {"ab", "c"};
  w.writeRow(long1, 2);
  w.writeRow(short1, 2);
  w.flush();
  EXPECT_EQ(cap.bytes, "\"" + std::string(80, '"') + "\",\"a,b\"\nab,c\n");
}

// Output reaches the sink only when the buffer fills and at flush, and no byte is lost or reordered
// across the spills.
TEST(CsvWriter, BuffersUntilFullThenFlushesOnce) {
  Capture cap;
  std::string want;
  {
    CsvWriter w(cap.sink(), 64);
    for (int i = 0; i < 50; i++) {
      std::string a = "row" + std::to_string(i);
      std::string_view row[] = {a, "x\"y", "z"};
      w.writeRow(row, 3);
      want += a + ",\"x\"\"y\",z\n";
    }
    std::string_view tail[] = {"end"};
    w.writeRow(tail, 1);
    want += "end\n";
    EXPECT_EQ(cap.bytes, want.substr(0, cap.bytes.size()));
    EXPECT_LT(cap.bytes.size(), want.size());  // the short last row waits for the flush
    w.flush();
    w.flush();  // nothing left: no empty write
  }
  EXPECT_EQ(cap.bytes, want);
  for (size_t i = 0; i + 1 < cap.pieces.size(); i++) EXPECT_GE(cap.pieces[i], 64u);
  EXPECT_GT(cap.pieces.back(), 0u);
}

}  // namespace
}  // namespace norvu
