/*
 * Runs retryAfterWait against a fixed `now`, covering the digit path, the date path, the cap and
 * unreadable values.
 */
#include "client/retry_after.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(RetryAfterWait, ReadsSecondsAndDates) {
  // One second before 2000 begins, so a date of 00:00:09 on 1 January is 10 seconds ahead.
  const std::time_t now = 946684799;  // Fri, 31 Dec 1999 23:59:59 GMT
  struct Case {
    const char* value;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"120", 120},
      {" 3\r\n", 3},
      {"0", 0},
      {"99999999999999999999999", kRetryAfterMax.count()},
      {"Sat, 01 Jan 2000 00:00:09 GMT", 10},
      {"Saturday, 01-Jan-00 00:00:09 GMT", 10},  // the older forms HTTP still allows
      {"Sat Jan  1 00:00:09 2000", 10},
      {"Fri, 31 Dec 1999 23:00:00 GMT", 0},  // past: no wait
      {"Fri, 31 Dec 2100 23:00:00 GMT", kRetryAfterMax.count()},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = retryAfterWait(c.value, now);
    // Must be an ASSERT: it ends the test on a mismatch, so `*c.seconds` below is read only when
    // it holds a value.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->count(), *c.seconds) << c.value;
    }
  }
}

}  // namespace
}  // namespace norvu
