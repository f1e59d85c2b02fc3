#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace norvu {
namespace {

// Two descriptors stand for two programs appending to one file (fcntl or flock locks on POSIX,
// LockFileEx on Windows: both belong to the descriptor, not to the process).
void openTwo(const std::string& path, int* a, int* b) {
  *a = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
  *b = ::open(path.c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(*a, 0);
  ASSERT_GE(*b, 0);
}

TEST(FileLock, OnlyALoneHolderMayShortenTheFile) {
  testing::TempDir dir;
  const std::string path = dir.file("f");
  int a = -1, b = -1;
  ASSERT_NO_FATAL_FAILURE(openTwo(path, &a, &b));
  ASSERT_TRUE(lockShared(a));
  ASSERT_TRUE(lockShared(b));
  EXPECT_FALSE(tryLockExclusive(a, true));
  // A failed conversion must not have let a's shared lock go: b is still not alone.
  EXPECT_FALSE(tryLockExclusive(b, true));
  ::close(a);
  EXPECT_TRUE(tryLockExclusive(b, true));
  // A newcomer (a tail to mend) is refused the file without waiting, while b shortens it...
  const int c = ::open(path.c_str(), O_RDWR);
  EXPECT_FALSE(tryLockExclusive(c, false));
  ::close(c);
  // ... and while b appends again.
  backToShared(b);
  const int d = ::open(path.c_str(), O_RDWR);
  EXPECT_FALSE(tryLockExclusive(d, false));
  ::close(d);
  ::close(b);
}

// Where appends are not one step (Windows through Wine), a second program's append waits until the
// first one's record is wholly in.
TEST(FileLock, AppendsTakeTurnsWhereTheSystemDoesNotSerialiseThem) {
  testing::TempDir dir;
  const std::string path = dir.file("f");
  int a = -1, b = -1;
  ASSERT_NO_FATAL_FAILURE(openTwo(path, &a, &b));
  if (!appendBegin(a)) {
    ::close(a);
    ::close(b);
    GTEST_SKIP() << "each append lands at the end in one step here: nothing to take turns over";
  }
  std::atomic<bool> bIn{false};
  std::thread other([&] {
    if (appendBegin(b)) bIn = true;
    appendDone(b);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(bIn) << "a second append began while the first one was under way";
  appendDone(a);
  other.join();
  EXPECT_TRUE(bIn);
  ::close(a);
  ::close(b);
}

}  // namespace
}  // namespace norvu
