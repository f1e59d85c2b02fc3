#include "records/collected_file.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "base/unicode_text.h"
#include "testing/ean13.h"
#include "testing/temp_dir.h"

namespace norvu {
namespace {

// Reading on from where the last read stopped, as a job start does while another copy of the
// program appends: each step sets the file's whole text, then reads on from the offset so far.
TEST(ReadCollected, ReadsOnlyWhatWasAppendedAndRereadsAnUnfinishedLine) {
  testing::TempDir dir;
  const std::string path = dir.file("collected.txt");
  struct Step {
    const char* text;  // the whole file; nullptr: removed
    uint64_t offsetAfter;
    size_t setSize;
    bool restarted;
  };
  const Step steps[] = {
      {"111\n22", 4, 2, false},           // the unfinished line is taken, and read again later
      {"111\n222\n333\n", 12, 4, false},  // "22" finished as 222: a new barcode
      {"111\n222\n333\n", 12, 4, false},  // nothing new
      {nullptr, 12, 4, false},            // gone: nothing read, the offset kept
      {"444\n", 4, 5, true},              // made anew, shorter than the offset: read from its start
  };
  HistorySet set;
  uint64_t offset = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text ? s.text : "<removed>");
    if (s.text) {
      dir.write("collected.txt", s.text);
    } else {
      std::remove(path.c_str());
    }
    CollectedRead read = readCollected(path, offset);
    EXPECT_EQ(read.restarted, s.restarted);
    offset = read.covered;
    set.merge(std::move(read.set));
    EXPECT_EQ(offset, s.offsetAfter);
    EXPECT_EQ(set.size(), s.setSize);
  }
  for (const char* b : {"111", "22", "222", "333", "444"}) EXPECT_TRUE(set.contains(b)) << b;

  // The start-up load says where reading on begins.
  dir.write("collected.txt", "111\n 222 \n33");
  CollectedRead whole = readCollected(path);
  EXPECT_EQ(whole.set.size(), 3u);
  EXPECT_EQ(whole.covered, 10u);
}

using testing::ean13;

// Files long enough to be read in two halves at once, in the shapes a history takes: each read
// must hold exactly the file's trimmed lines and cover it to its last line feed, wherever the
// halves meet and whatever order the codes come in.
TEST(ReadCollected, LongFilesKeepEveryLineWhereverTheHalvesMeet) {
  testing::TempDir dir;
  const std::string path = dir.file("collected.txt");
  std::mt19937_64 rng(11);
  // n codes from `first`, `spacing` apart, a few places out of order and one in 500 much later.
  auto workers = [&](uint64_t first, uint64_t spacing, size_t n, std::string& out) {
    std::vector<std::pair<uint64_t, uint64_t>> order;
    for (uint64_t i = 0; i < n; i++) {
      const uint64_t lag = rng() % 40 + (rng() % 500 == 0 ? rng() % 20000 : 0);
      order.push_back({i + lag, first + i * spacing});
    }
    std::sort(order.begin(), order.end());
    for (const auto& [when, body] : order) out += ean13(body) + "\n";
  };
  constexpr size_t kLines = 700000;  // 9.8 MB of codes
  constexpr uint64_t kBlockEdge = uint64_t{161} << 32;  // where the bitmaps change block
  struct Shape {
    const char* name;
    std::function<void(std::string&)> write;
  };
  const Shape shapes[] = {
      {"consecutive across a block edge",
       [&](std::string& out) { workers(kBlockEdge - kLines / 2, 1, kLines, out); }},
      {"one code in a hundred", [&](std::string& out) { workers(kBlockEdge - 100, 100, kLines, out); }},
      {"scattered over every body",
       [&](std::string& out) {
         for (size_t i = 0; i < kLines; i++) out += ean13(rng() % 1000000000000) + "\n";
       }},
      {"twice over, with other texts, a line of 5 MiB and no last line feed",
       [&](std::string& out) {
         workers(690100000000, 1, kLines / 2, out);
         out += "  6901000000004\r\n条码 12\n\n0000000000000\n6901000000003\n" +
                std::string(5 << 20, '7') + "\n";
         workers(690100000000, 1, kLines / 2, out);
         out += "6901234567892";
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string text;
    shape.write(text);
    dir.write("collected.txt", text);
    std::unordered_set<std::string> model;
    for (size_t at = 0; at < text.size();) {
      const size_t lf = std::min(text.find('\n', at), text.size());
      const std::string_view line = trimUnicodeSpace(std::string_view(text).substr(at, lf - at));
      if (!line.empty()) model.emplace(line);
      at = lf + 1;
    }
    const CollectedRead read = readCollected(path);
    EXPECT_EQ(read.covered, text.rfind('\n') + 1);
    ASSERT_EQ(read.set.size(), model.size());
    for (const std::string& code : model) ASSERT_TRUE(read.set.contains(code)) << code;
  }
}

}  // namespace
}  // namespace norvu
