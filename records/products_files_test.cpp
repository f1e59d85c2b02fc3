#include "records/products_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path.h"
#include "testing/temp_dir.h"

namespace norvu {
namespace {

// Every way a request could name something outside the working directory, or a file that is not a
// products file, is refused before the file system is asked.
TEST(ProductsFilesTest, NameChecks) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"products.jsonl", true},
      {"\xE5\x95\x86\xE5\x93\x81 2024.jsonl", true},  // 商品 2024.jsonl
      {"a b(1).jsonl", true},
      {"", false},
      {".jsonl", false},
      {"products.csv", false},
      {"products.jsonl.bak", false},
      {"products.JSONL", false},
      {"../products.jsonl", false},
      {"..\\products.jsonl", false},
      {"..jsonl", false},
      {"sub/products.jsonl", false},
      {"sub\\products.jsonl", false},
      {"/etc/x.jsonl", false},
      {"C:x.jsonl", false},
      {"a.jsonl:stream.jsonl", false},
      {std::string("a\0b.jsonl", 9), false},
      {"a\nb.jsonl", false},
      {"\xFF.jsonl", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(checkProductsFileName(c.name).ok(), c.ok) << c.name;
}

TEST(ProductsFilesTest, ListsRegularJsonlFilesOnlyAndResolvesThem) {
  testing::TempDir dir;
  dir.write("b.jsonl", "{}\n{}\n{}\n");
  dir.write("\xE5\x95\x86.jsonl", "");
  dir.write("notes.txt", "x\n");
  dir.write("cut.jsonl", "{}\n{\"bar");
  std::filesystem::create_directory(pathFromUtf8(dir.file("folder.jsonl")));

  auto files = listProductsFiles(dir.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "b.jsonl");
  EXPECT_EQ(files[0].size, 9u);
  EXPECT_EQ(files[0].records, 3);
  EXPECT_FALSE(files[0].estimated);
  EXPECT_FALSE(files[0].modified.empty());
  EXPECT_EQ(files[1].name, "cut.jsonl");
  EXPECT_EQ(files[1].records, 2);  // the cut last line counts as a line
  EXPECT_EQ(files[0].damaged, 0);
  EXPECT_EQ(files[1].damaged, 1);
  EXPECT_EQ(files[2].records, 0);

  EXPECT_TRUE(resolveProductsFile(dir.path(), "b.jsonl").ok());
  // The kind is what turns a refusal into 404 or 400.
  const struct {
    const char* name;
    ErrorKind kind;
  } refused[] = {{"missing.jsonl", ErrorKind::NotFound},
                 {"folder.jsonl", ErrorKind::NotFound},
                 {"notes.txt", ErrorKind::BadInput},
                 {"../b.jsonl", ErrorKind::BadInput}};
  for (const auto& c : refused) {
    auto got = resolveProductsFile(dir.path(), c.name);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
  }
}

TEST(ProductsFilesTest, LargeFilesAreEstimatedFromTheirFirstBlock) {
  EXPECT_EQ(estimateRecords(std::string(100, 'x') + "\n", 101), 1);
  std::string block;
  for (int i = 0; i < 10; i++) block += std::string(99, 'x') + "\n";
  EXPECT_EQ(estimateRecords(block, 1'000'000), 10'000);
  EXPECT_EQ(estimateRecords(std::string(1000, 'x'), 1'000'000), 1);  // one huge line so far
}

// The count of damaged lines follows a file through what happens to it: appends (read on from the
// last count), a cut line completed by the next append, a rewrite.
TEST(ProductsFilesTest, DamagedLinesFollowTheFile) {
  testing::TempDir dir;
  const std::string path = dir.file("p.jsonl");
  const std::string good = "{\"barcode\":\"1\"}\n", cut = "{\"barcode\":\"2\",\"na";
  struct Step {
    const char* what;
    std::string text;  // the whole file after the step
    int64_t damaged;
  } steps[] = {
      {"one damaged line", good + "x\n" + good, 1},
      {"good lines appended", good + "x\n" + good + good + good, 1},
      {"damaged lines appended", good + "x\n" + good + good + good + "[]\n" + good + "y\n", 3},
      {"a cut last line", good + "x\n" + good + good + good + "[]\n" + good + "y\n" + cut, 4},
      {"the cut line completed",
       good + "x\n" + good + good + good + "[]\n" + good + "y\n" + cut + "me\":\"x\"}\n", 3},
      {"rewritten shorter", good + good, 0},
      {"rewritten with a damaged line", "z\n" + good, 1},
  };
  for (const auto& st : steps) {
    testing::writeFile(path, st.text);
    EXPECT_EQ(damagedLinesIn(path, st.text.size()), st.damaged) << st.what;
  }
}

}  // namespace
}  // namespace norvu
