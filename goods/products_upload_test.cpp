#include "goods/products_upload.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace norvu {
namespace {

using testing::TempDir;

// What an upload of the file sends, read in pieces of 5 bytes; checks that it is as long as it
// said it would be.
std::string uploaded(const std::string& path, bool hitsOnly, size_t block) {
  auto up = ProductsUpload::open(UniqueFd(openFdForReading(path)), path, hitsOnly, block);
  if (!up.ok()) return "error: " + up.error().message;
  std::string out;
  char piece[5];
  for (;;) {
    auto n = (*up)->read(piece, sizeof piece);
    if (!n.ok()) return out + "error: " + n.error().message;
    if (*n == 0) break;
    out.append(piece, *n);
  }
  EXPECT_EQ((*up)->size(), static_cast<int64_t>(out.size()));
  return out;
}

// Only the hit lines go, byte for byte; a line that is no record (cut short by a crash, blank)
// is left out rather than sent.
TEST(ProductsUpload, HitsOnlyKeepsTheHitRecordsAsWritten) {
  const std::string hit = R"({"barcode":"1","name":"可乐","status":"hit","retmsg":""})";
  const std::string other = R"({"barcode":"4","status":"HIT"})";
  struct Case {
    std::string file, want;
  } cases[] = {
      {"", ""},
      {hit + "\n", hit + "\n"},
      {hit, hit + "\n"},
      {hit + "\r\n", hit + "\r\n"},
      {R"({"barcode":"2","status":"miss"})"
       "\n" +
           hit +
           "\n"
           R"({"barcode":"3","status":"invalid"})",
       hit + "\n"},
      {"\n"
       R"({"barcode":"5","status":"hi)"
       "\n" +
           other + "\n" + hit + "\n",
       hit + "\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Whole and in pieces shorter than a line, so that lines run across the reader's blocks.
    for (size_t block : {ProductsUpload::kBlock, size_t{7}}) {
      EXPECT_EQ(uploaded(dir.write("p.jsonl", c.file), true, block), c.want) << c.file;
      EXPECT_EQ(uploaded(dir.write("p.jsonl", c.file), false, block), c.file) << c.file;
    }
  }
}

// A running job may append while the import reads: the upload carries the file as it stood when
// the import opened it, as long as it said, and starts over whole when a redirect asks for that.
TEST(ProductsUpload, CoversTheFileAsOpenedAndStartsOver) {
  TempDir dir;
  const std::string hit = R"({"barcode":"1","status":"hit"})"
                          "\n";
  const std::string path = dir.write("p.jsonl", hit + hit);
  for (bool hitsOnly : {false, true}) {
    auto up = ProductsUpload::open(UniqueFd(openFdForReading(path)), path, hitsOnly);
    ASSERT_TRUE(up.ok()) << up.error().message;
    std::ofstream(path, std::ios::app) << hit;
    for (int round = 0; round < 2; round++) {
      char buf[256];
      auto n = (*up)->read(buf, sizeof buf);
      ASSERT_TRUE(n.ok()) << n.error().message;
      EXPECT_EQ(std::string(buf, *n), hit + hit);
      EXPECT_EQ(*(*up)->read(buf, sizeof buf), 0u);
      EXPECT_TRUE((*up)->rewind());
    }
    dir.write("p.jsonl", hit + hit);
  }
}

}  // namespace
}  // namespace norvu
