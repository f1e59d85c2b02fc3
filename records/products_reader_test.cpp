/*
 * Checks that ProductsReader gives the same records however a text is read: by the fast path, the
 * general reader, the barcode-only and barcode-and-status readings, from memory or from a file of
 * several blocks. Inputs start as canonical lines made by hit and productLine; edited or substr
 * then bends or cuts them, and readText or ProductsReader::open feeds them to a reader. Records
 * are drained before the damage counters are looked at, because those counters only cover what has
 * been read so far. The file tests each work in a temporary folder held by their fixture.
 */
#include "records/products_reader.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/system.h"
#include "records/append_file.h"
#include "records/product.h"
#include "testing/temp_dir.h"

namespace norvu {
namespace {

// Drains the reader into a vector through one reused Product, so a field that survived from one
// record to the next would show up in the results. After the first false it asks once more, which
// holds every caller's input to the rule that an ended stream stays ended.
std::vector<Product> readAll(ProductsReader& r) {
  std::vector<Product> out;
  Product p;
  while (r.next(p)) out.push_back(p);
  EXPECT_FALSE(r.next(p)) << "the stream must stay ended";
  return out;
}

std::vector<Product> readText(std::string_view text, bool fast) {
  ProductsReader r(text);
  if (!fast) r.disableFastPath();
  return readAll(r);
}

// Fills every field but RetMsg with a non-empty value, so a lost or misplaced member makes two
// products differ.
Product hit(std::string barcode, std::string name) {
  Product p;
  p.Barcode = std::move(barcode);
  p.Name = std::move(name);
  p.Spec = "500ml";
  p.Unit = "瓶";
  p.Area = "中国";
  p.Manufacturer = "某某饮料有限公司";
  p.License = "QS1234";
  p.InPrice = "2.50";
  p.SellPrice = "3.00";
  p.Status = "hit";
  p.RetMsg = "";
  p.FetchedAt = "2025-01-31T14:05:09+08:00";
  p.Source = "central-library.example.com";
  return p;
}

// Short name for the case table. The text ends with a line feed, so calls can be joined with +
// into a file; the "two values on one line" case has to strip that last byte.
std::string line(const Product& p) { return productLine(p); }

// The canonical line of p with `from` replaced by `to` (to build near-canonical variants).
std::string edited(const Product& p, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. If `from` is absent the expectation logs it, and
  // replace then throws std::out_of_range, so a case can't quietly run on an unedited line.
  std::string s = productLine(p);
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// An empty record still takes its place in the list: null followed by the second record gives
// ",6920202888883".
std::string barcodes(const std::vector<Product>& ps) {
  std::string s;
  for (size_t i = 0; i < ps.size(); i++) s += (i ? "," : "") + ps[i].Barcode;
  return s;
}

// Each text is read four ways, and a new case needs only its expected barcodes and damage count.
// In the spread-out case the cut line counts once, then "{"barcode":" and "1}" are each skipped as
// a line of their own, which makes 3.
TEST(ProductsReader, TrickyLinesDecodeTheSameByBothPaths) {
  Product a = hit("6901028941068", "可口可乐");
  Product b = hit("6920202888883", "雪碧");
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string text;
    std::string want;  // barcodes read, comma separated
    std::string name;  // Name of the first record, when it matters
    int damaged = 0;   // lines skipped
  } cases[] = {
      {"canonical lines", line(a) + line(b), "6901028941068,6920202888883", "可口可乐"},
      {"CR LF and blank lines between", line(a) + "\r\n\n  \t" + line(b),
       "6901028941068,6920202888883", ""},
      {"two values on one line", productLine(a).substr(0, productLine(a).size() - 1) + line(b),
       "6901028941068,6920202888883", ""},
      {"escapes in a canonical line",
       edited(a, "可口可乐", R"(A\u0026B \u003cx\u003e\t\"q\"\\\/\u00e9)"), "6901028941068",
       "A&B <x>\t\"q\"\\/\xC3\xA9"},
      {"surrogate pair", edited(a, "可口可乐", R"(\ud83d\ude00)"), "6901028941068",
       "\xF0\x9F\x98\x80"},
      {"lone surrogates", edited(a, "可口可乐", R"(\ud800|\udfff)"), "6901028941068",
       bad + "|" + bad},
      {"invalid UTF-8", edited(a, "可口可乐", "\xE5\x8F|\xFF"), "6901028941068",
       bad + bad + "|" + bad},
      {"invalid UTF-8 then a good line", edited(a, "可口可乐", "\xFF") + line(b),
       "6901028941068,6920202888883", bad},
      {"key case", edited(a, R"("name")", R"("NAME")"), "6901028941068", "可口可乐"},
      {"reordered keys",
       R"({"name":"x","barcode":"1"})"
       "\n",
       "1", "x"},
      {"white space inside", "{ \"barcode\" : \"1\" ,\n \"name\":\"x\"\n}\n", "1", "x"},
      {"duplicate: later wins", edited(a, R"(,"source")", R"(,"barcode":"2","source")"), "2", ""},
      {"null member leaves the field empty", edited(a, R"("name":"可口可乐")", R"("name":null)"),
       "6901028941068", ""},
      {"nested unknown member",
       edited(a, R"(,"source")", R"(,"x":{"a":[1,{"b":"c"}],"n":null},"source")"), "6901028941068",
       "可口可乐"},
      {"missing keys",
       R"({"barcode":"1"})"
       "\n" +
           line(b),
       "1,6920202888883", ""},
      {"top-level null is an empty record", "null\n" + line(b), ",6920202888883", ""},
      {"torn last record", line(a) + line(b).substr(0, 40), "6901028941068", "", 1},
      {"torn inside an escape", line(a) + edited(b, "雪碧", R"(\u00)").substr(0, 50),
       "6901028941068", "", 1},
      // The record after the mark begins as ours do, so it is taken from the damaged line.
      {"byte-order mark", "\xEF\xBB\xBF" + line(a), "6901028941068", "", 1},
      {"numeric barcode is skipped",
       line(a) + line(b) +
           R"({"barcode":6901028941068})"
           "\n" +
           line(a),
       "6901028941068,6920202888883,6901028941068", "", 1},
      {"array is skipped", line(a) + "[]\n" + line(b), "6901028941068,6920202888883", "", 1},
      {"bad escape is skipped", line(a) + edited(b, "雪碧", R"(\x)") + line(a),
       "6901028941068,6901028941068", "", 1},
      {"raw tab in a string is skipped", line(a) + edited(b, "雪碧", "\t") + line(a),
       "6901028941068,6901028941068", "", 1},
      {"trailing garbage after a value", line(a) + "x\n" + line(b), "6901028941068,6920202888883",
       "", 1},
      {"unknown member with a bad literal", edited(a, R"(,"source")", R"(,"x":nul,"source")"), "",
       "", 1},
      {"nul at the end", line(a) + "nul", "6901028941068", "", 1},
      {"record glued onto a cut one",
       line(a) + line(b).substr(0, 60) + line(hit("6900000000001", "粘连")) + line(b),
       "6901028941068,6900000000001,6920202888883", "", 1},
      {"cut record with something else glued on",
       line(a).substr(0, 50) + R"({"x":"1"})" + "\n" + line(b), "6920202888883", "", 1},
      {"glued record cut too", line(a).substr(0, 50) + line(b).substr(0, 50) + "\n" + line(b),
       "6920202888883", "", 1},
      {"a cut line then a damaged one spread over lines",
       line(a).substr(0, 50) + "\n{\"barcode\":\n1}\n" + line(b), "6920202888883", "", 3},
      {"empty", "", "", ""},
      {"a miss among hits",
       line(a) + edited(b, R"("status":"hit")", R"("status":"miss")") + line(a),
       "6901028941068,6920202888883,6901028941068", ""},
  };
  // The expected barcodes pin down which records are read; comparing fast with slow then covers
  // all their fields. The checks are EXPECTs with the case's name, so one failing case doesn't
  // hide the following ones.
  for (const auto& c : cases) {
    auto fast = readText(c.text, true);
    auto slow = readText(c.text, false);
    EXPECT_EQ(barcodes(fast), c.want) << c.what;
    EXPECT_EQ(fast, slow) << c.what;
    ProductsReader onlyBarcodes(c.text);
    std::string got, barcode;
    for (int i = 0; onlyBarcodes.nextBarcode(barcode); i++) got += (i ? "," : "") + barcode;
    EXPECT_EQ(got, c.want) << c.what << " (barcodes only)";
    // Read after the loop above has reached the end of the stream, when the count is final.
    EXPECT_EQ(onlyBarcodes.damagedLines(), c.damaged) << c.what;
    // Barcode and status: the same records, each with the status the full read gives it.
    ProductsReader withStatus(c.text);
    std::string want, status;
    // Every record adds "barcode:status,", so one without a status still leaves a visible "1:,".
    for (size_t i = 0; i < fast.size(); i++) want += fast[i].Barcode + ":" + fast[i].Status + ",";
    got.clear();
    while (withStatus.nextBarcodeAndStatus(barcode, status)) got += barcode + ":" + status + ",";
    EXPECT_EQ(got, want) << c.what << " (barcodes and status)";
    // An empty name in the table means the name is not compared. The emptiness check guards
    // fast[0], since a failed EXPECT above does not stop the loop.
    if (!c.name.empty() && !fast.empty()) {
      EXPECT_EQ(fast[0].Name, c.name) << c.what;
    }
  }
}

TEST(ProductsReader, CanonicalLinesRoundTrip) {
  Product tricky =
      hit("0000000000017", "A&B <x> \"q\" \\ \t\n\r\b\f \x01\x1f \xE2\x80\xA8\xE2\x80\xA9 \x7f");
  // hit leaves RetMsg empty, so it is set here to have every field of the first record carry text
  // through the round trip.
  tricky.RetMsg = "查询成功";
  Product empty;
  std::string text = productLine(tricky) + productLine(empty);
  auto got = readText(text, true);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], tricky);
  EXPECT_EQ(got[1], empty);
}

// The second value has a single member and no line feed after it: it must be read although the
// text ends right there, with none of the first record's fields left in it.
TEST(ProductsReader, NoFieldCarriesOver) {
  Product a = hit("1", "x");
  auto got = readText(productLine(a) + R"({"barcode":"2"})", true);
  ASSERT_EQ(got.size(), 2u);
  Product onlyBarcode{};
  onlyBarcode.Barcode = "2";
  EXPECT_EQ(got[1], onlyBarcode);
}

class ProductsReaderFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    return tmp_.write(name, bytes);
  }
  // Must stay declared before dir_, which is initialized from it; members are initialized in
  // declaration order.
  testing::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// Several 1 MB blocks: records straddle block ends, a multi-byte character is cut by one, a value
// is longer than a block, and a line with invalid UTF-8 sits in the middle. The file must read
// exactly like the same text held in memory.
TEST_F(ProductsReaderFile, BlocksReadLikeOneText) {
  std::string text;
  // Serves as both barcode offset and position in the result, so the record written at n == 3000
  // is fromFile[3000].
  int n = 0;
  while (text.size() < 3'500'000) {
    Product p = hit(std::to_string(6901000000000 + n), "名称" + std::to_string(n) + "号");
    if (n == 4000) p.Name = std::string(1'500'000, 'x') + "长";
    if (n % 997 == 0) text += "\n  \r\n";
    text += n == 3000 ? edited(p, "500ml", "bad\xFF") : productLine(p);
    n++;
  }
  // Thirty bytes end before the record's closing brace, so the file finishes inside a value that
  // must not be returned; the expected size is therefore exactly n.
  text += line(hit("1", "cut")).substr(0, 30);
  auto path = write("products.jsonl", text);
  auto r = ProductsReader::open(path);
  ASSERT_TRUE(r.ok());
  auto fromFile = readAll(**r);
  // Uses the general reader while the file goes through the fast path, so the comparison covers
  // block handling and decoding together.
  auto inMemory = readText(text, false);
  ASSERT_EQ(fromFile.size(), static_cast<size_t>(n));
  EXPECT_EQ(fromFile, inMemory);
  EXPECT_EQ(fromFile[3000].Spec, "bad\xEF\xBF\xBD");

  // Leaving early stops the reading that runs ahead (this must not hang).
  auto early = ProductsReader::open(path);
  ASSERT_TRUE(early.ok());
  Product p;
  EXPECT_TRUE((*early)->next(p));
}

// Damaged lines far apart in a file of several blocks, and a run of them: every one is counted,
// the first few are named by their line number, and every good record around them is read.
TEST_F(ProductsReaderFile, DamagedLinesAreCountedAndNamedAcrossBlocks) {
  std::string text;
  std::vector<int64_t> want;
  // lineNo counts the lines written, damaged ones included, so it matches the reader's numbering
  // from 1.
  int64_t lineNo = 0, good = 0;
  auto damage = [&](std::string bytes) {
    text += bytes + "\n";
    want.push_back(++lineNo);
  };
  // The second condition keeps the loop going until the run of damage at n == 6000 is written,
  // whatever the length of a record.
  for (int n = 0; text.size() < 2'500'000 || n <= 6000; n++) {
    if (n == 5 || n == 3000 || n == 3001) damage(R"({"barcode":"1","na)");
    if (n == 2000) damage("junk");
    if (n == 6000) {
      for (int i = 0; i < 20; i++) damage("[" + std::to_string(i) + "]");
    }
    text += productLine(hit(std::to_string(6901000000000 + n), "名称"));
    ++lineNo;
    ++good;
  }
  auto path = write("products.jsonl", text);
  // Taken before the resize below, which cuts the 24 expected numbers to the ten the reader keeps:
  // 6, 2002, 3003, 3005 and 6005 to 6010.
  const auto total = static_cast<int64_t>(want.size());
  want.resize(ProductsReader::kNotedDamage);
  for (bool fromFile : {true, false}) {
    std::unique_ptr<ProductsReader> r;
    if (fromFile) {
      auto opened = ProductsReader::open(path);
      ASSERT_TRUE(opened.ok());
      r = std::move(*opened);
    } else {
      r = std::make_unique<ProductsReader>(text);
    }
    // Has to come first: the two counters below are complete only once the stream is drained.
    EXPECT_EQ(static_cast<int64_t>(readAll(*r).size()), good);
    EXPECT_EQ(r->damagedLines(), total);
    EXPECT_EQ(r->damagedLineNumbers(), want);
  }
}

// Chinese folder and file names reach the system intact: appended, read back and measured by the
// same UTF-8 name (on Windows they pass through the wide API, never the ANSI code page).
TEST_F(ProductsReaderFile, ChineseNamesOpenTheSameFile) {
  std::filesystem::create_directory(pathFromUtf8(dir_ + "/目录"));
  const std::string path = dir_ + "/目录/产品.jsonl";
  {
    // The inner scope ends the appender's life before the file is read and measured.
    auto out = AppendFile::open(path);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_TRUE((*out)->append(line(hit("6901028941068", "名称"))).ok());
  }
  auto r = ProductsReader::open(path);
  ASSERT_TRUE(r.ok()) << r.error().message;
  Product p;
  ASSERT_TRUE((*r)->next(p));
  EXPECT_EQ(p.Name, "名称");
  std::error_code ec;
  // With an error code file_size does not throw; on failure it returns the largest value, which
  // fails the comparison.
  EXPECT_EQ(std::filesystem::file_size(pathFromUtf8(path), ec),
            line(hit("6901028941068", "名称")).size());
  // The names come from u8 literals here instead of pathFromUtf8, so a conversion that was wrong
  // in the same way for writing and reading would still be noticed.
  EXPECT_TRUE(std::filesystem::exists(pathFromUtf8(dir_) / u8"目录" / u8"产品.jsonl"));
}

TEST_F(ProductsReaderFile, OpenFailureCarriesErrno) {
  auto missing = ProductsReader::open(dir_ + "/none.jsonl");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().sysErrno, ENOENT);
  EXPECT_NE(missing.error().message.find(dir_ + "/none.jsonl"), std::string::npos);
  // A plain file stands where the next path needs a folder, the second way a products file can be
  // missing.
  auto file = write("plain", "x");
  auto underFile = ProductsReader::open(file + "/x.jsonl");
  ASSERT_FALSE(underFile.ok());
  // Windows reports a file used as a folder as a path that does not exist.
  EXPECT_EQ(underFile.error().sysErrno, kWindows ? ENOENT : ENOTDIR);
}

}  // namespace
}  // namespace norvu
