#include "records/line_tail.h"

#include "records/append_file.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace norvu {
namespace {

class LineTail : public ::testing::Test {
 protected:
  void write(const std::string& s) { std::ofstream(path_, std::ios::binary) << s; }
  std::string read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir dir_;
  std::string path_ = dir_.file("f");
};

TEST_F(LineTail, ProductsFileEndsOnAWholeLine) {
  const std::string rec = R"({"barcode":"6901028941068","status":"hit"})";
  const std::string longCut =
      R"({"barcode":"1","name":")" + std::string(200 * 1024, 'x');  // past one read block
  // The service can send names of many megabytes; such a record is still a record.
  const std::string hugeName(17 << 20, 'x');
  const std::string hugeRec = R"({"barcode":"2","name":")" + hugeName + R"("})";
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"whole lines", rec + "\n" + rec + "\n", rec + "\n" + rec + "\n"},
      {"record without its line feed", rec + "\n" + rec, rec + "\n" + rec + "\n"},
      {"record cut short", rec + "\n" + rec.substr(0, 20), rec + "\n"},
      {"the only record cut short", rec.substr(0, 20), ""},
      {"cut record longer than a block", rec + "\n" + longCut, rec + "\n"},
      {"cut record of many megabytes", rec + "\n" + hugeRec.substr(0, hugeRec.size() - 5),
       rec + "\n"},
      {"record of many megabytes without its line feed", rec + "\n" + hugeRec,
       rec + "\n" + hugeRec + "\n"},
      {"cut before its barcode began", rec + "\n" + rec.substr(0, 5), rec + "\n"},
      {"record spread over lines by hand", "{\"barcode\":\"1\",\n\"name\":\"x\"}",
       "{\"barcode\":\"1\",\n\"name\":\"x\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.before);
    mendProductsTail(path_);
    EXPECT_EQ(read(), c.after);
  }
}

TEST_F(LineTail, CollectedFileKeepsItsLastBarcodeOnALineOfItsOwn) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"6901028941068\n", "6901028941068\n"},
      {"6901028941068\n6920202888883", "6901028941068\n6920202888883\n"},
      {"6901028941068\n69202", "6901028941068\n69202\n"},
  };
  for (const auto& [before, after] : cases) {
    write(before);
    mendCollectedTail(path_);
    EXPECT_EQ(read(), after) << before;
  }
}

// The records a kill can leave without their collected.txt lines are the last whole ones: up to
// one step of the job's loop, recorded in one append.
TEST_F(LineTail, LastRecordBarcodes) {
  const std::string a = R"({"barcode":"6901028941068","status":"hit"})";
  const std::string b = R"({"barcode":"6920202888883","status":"hit"})";
  const auto last = [this](size_t count) {
    std::string joined;
    for (const std::string& code : lastRecordBarcodes(path_, count))
      joined += (joined.empty() ? "" : " ") + code;
    return joined;
  };
  const struct {
    std::string content;
    size_t count;
    std::string want;
  } cases[] = {
      {"", 1, ""},
      {a + "\n", 1, "6901028941068"},
      {a + "\n" + b + "\n", 1, "6920202888883"},
      {a + "\n" + b + "\n", 2, "6901028941068 6920202888883"},  // oldest first
      {a + "\n" + b + "\n", 20, "6901028941068 6920202888883"},
      {a + "\n" + b.substr(0, 20), 1, "6901028941068"},  // a cut record is none
      {a + "\n" + b + "\n" + a.substr(0, 9), 2, "6901028941068 6920202888883"},
      {a + "\n" + b, 1, "6901028941068"},  // nor is one without its line feed yet
      {b.substr(0, 20), 1, ""},
      {a + "\n\n", 1, ""},                                                 // a blank line is last
      {a + "\n\n" + b + "\n", 3, "6920202888883"},                         // and ends the walk back
      {a + "\n" + R"({"barcode":"69 01","status":"hit"})" + "\n", 1, ""},  // never asked for
      {a + "\n" + R"({"barcode":"69 01","status":"hit"})" + "\n", 2, "6901028941068"},
      {a + "\n" + R"({"barcode":"6901028941068)" + "\n", 1, ""},  // no record
      {a + "\n" + R"({"status":"hit","BARCODE":"6920202888883"})" + "\n", 1, "6920202888883"},
  };
  for (const auto& c : cases) {
    write(c.content);
    EXPECT_EQ(last(c.count), c.want) << c.content << " (" << c.count << ")";
    EXPECT_EQ(read(), c.content) << "the file is only read";
  }
  EXPECT_TRUE(lastRecordBarcodes(dir_.file("missing"), 1).empty());
  write(a + "\n");
  auto other = AppendFile::open(path_);
  ASSERT_TRUE(other);
  EXPECT_TRUE(lastRecordBarcodes(path_, 1).empty())
      << "another program may be between the two lines";
}

// Another program with a job on the same file may be in the middle of writing what looks cut.
TEST_F(LineTail, FileAnotherWriterHoldsIsLeftAlone) {
  const std::string rec = R"({"barcode":"6901028941068","status":"hit"})";
  const std::string before = rec + "\n" + rec.substr(0, 20);
  write(before);
  {
    auto other = AppendFile::open(path_);
    ASSERT_TRUE(other);
    mendProductsTail(path_);
    mendCollectedTail(path_);
    EXPECT_EQ(read(), before);
  }
  mendProductsTail(path_);
  EXPECT_EQ(read(), rec + "\n");
}

TEST_F(LineTail, MissingFileStaysMissing) {
  mendProductsTail(path_);
  mendCollectedTail(path_);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace norvu
