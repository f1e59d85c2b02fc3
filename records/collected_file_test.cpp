#include "records/collected_file.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "testing/temp_dir.h"

namespace norvu {
namespace {

// Reading on from where the last read stopped, as a job start does while another copy of the
// program appends: each step sets the file's whole text, then reads on from the offset so far.
TEST(InsertCollectedFrom, ReadsOnlyWhatWasAppendedAndRereadsAnUnfinishedLine) {
  testing::TempDir dir;
  const std::string path = dir.file("collected.txt");
  struct Step {
    const char* text;  // the whole file; nullptr: removed
    int64_t offsetAfter;
    size_t setSize;
  };
  const Step steps[] = {
      {"111\n22", 4, 2},           // the unfinished line is taken, and read again later
      {"111\n222\n333\n", 12, 4},  // "22" finished as 222: a new barcode
      {"111\n222\n333\n", 12, 4},  // nothing new
      {nullptr, 12, 4},            // gone: nothing read, the offset kept
      {"444\n", 4, 5},             // made anew, shorter than the offset: read from its start
  };
  HistorySet set;
  Mutex mu;
  int64_t offset = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text ? s.text : "<removed>");
    if (s.text) {
      dir.write("collected.txt", s.text);
    } else {
      std::remove(path.c_str());
    }
    offset = insertCollectedFrom(path, offset, set, mu);
    EXPECT_EQ(offset, s.offsetAfter);
    MutexLock lock(&mu);
    EXPECT_EQ(set.size(), s.setSize);
  }
  MutexLock lock(&mu);
  for (const char* b : {"111", "22", "222", "333", "444"}) EXPECT_TRUE(set.contains(b)) << b;

  // The start-up load says where reading on begins.
  dir.write("collected.txt", "111\n 222 \n33");
  int64_t end = -1;
  EXPECT_EQ(readCollected(path, &end).size(), 3u);
  EXPECT_EQ(end, 10);
}

}  // namespace
}  // namespace norvu
