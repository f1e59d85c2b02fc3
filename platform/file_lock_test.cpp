#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace norvu {
namespace {

// Two descriptors stand for two programs appending to one file (fcntl or flock locks on POSIX,
// LockFileEx on Windows: both belong to the descriptor, not to the process).
TEST(FileLock, OnlyALoneHolderMayShortenTheFile) {
  testing::TempDir dir;
  const std::string path = dir.file("f");
  const int a = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
  const int b = ::open(path.c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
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

}  // namespace
}  // namespace norvu
