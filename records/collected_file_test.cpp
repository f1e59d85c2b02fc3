#include "records/collected_file.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace norvu
