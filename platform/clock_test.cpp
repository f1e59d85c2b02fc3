/*
 * Checks the clock texts against one fixed instant whose fraction must leave no trace. The zone
 * cases change TZ for the whole process and reload it. The timestamp test needs no zone.
 */
#include "platform/clock.h"
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace norvu {
namespace {

using namespace std::chrono;

// Sets TZ for one test and restores it afterwards.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setEnv("TZ", tz);
    reloadTimeZone();
  }
  ~ScopedTZ() {
    if (old_)
      setEnv("TZ", *old_);
    else
      unsetEnv("TZ");
    reloadTimeZone();
  }

 private:
  // Empty when TZ was unset, so the destructor removes it again.
  std::optional<std::string> old_;
};

// 2025-01-31T06:05:09Z plus 987 ms.
const system_clock::time_point kT =
    system_clock::time_point(seconds(1738303509) + milliseconds(987));

TEST(ClockTest, RFC3339InLocalZone) {
  // POSIX TZ offsets count west of UTC, so CST-8 lies eight hours east and 06:05:09Z reads
  // 14:05:09.
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"CST-8", "2025-01-31T14:05:09+08:00"},
      {"UTC0", "2025-01-31T06:05:09Z"},
      {"NST+3:30", "2025-01-31T02:35:09-03:30"},
  };
  for (const Case& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(rfc3339(kT), c.want) << c.tz;  // the 987 ms are dropped, not rounded
  }
}

TEST(ClockTest, TimestampTextIsWholeSecondsTimesThousand) {
  EXPECT_EQ(timestampText(kT), "1738303509000");
  EXPECT_EQ(timestampText(system_clock::time_point(seconds(1738303509))), "1738303509000");
  // 999 ms floor to second 0.
  EXPECT_EQ(timestampText(system_clock::time_point(milliseconds(999))), "0");
}

}  // namespace
}  // namespace norvu
