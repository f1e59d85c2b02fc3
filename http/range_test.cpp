#include "http/range.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(ParseRangeTest, Table) {
  using O = RangeOutcome;
  struct Case {
    const char* header;
    O outcome;
    std::vector<std::pair<int64_t, int64_t>> ranges;  // start, length
  } cases[] = {
      {"", O::kWhole, {}},
      {"bytes=0-9", O::kRanges, {{0, 10}}},
      {"bytes=0-0", O::kRanges, {{0, 1}}},
      {"bytes=90-", O::kRanges, {{90, 10}}},
      {"bytes=95-200", O::kRanges, {{95, 5}}},  // the end is cut to the content
      {"bytes=-10", O::kRanges, {{90, 10}}},
      {"bytes=-500", O::kRanges, {{0, 100}}},  // a suffix longer than the content: all of it
      {"bytes= 0-1 , 5-6", O::kRanges, {{0, 2}, {5, 2}}},
      {"bytes=0-1,,", O::kRanges, {{0, 2}}},
      {"bytes=0-1,200-300", O::kRanges, {{0, 2}}},  // a range past the end is dropped beside others
      {"bytes=100-", O::kNoOverlap, {}},
      {"bytes=100-200,300-", O::kNoOverlap, {}},
      {"bytes=-0", O::kNoOverlap, {}},
      {"bytes=5-4", O::kInvalid, {}},
      {"bytes=abc", O::kInvalid, {}},
      {"bytes=1-x", O::kInvalid, {}},
      {"bytes=--5", O::kInvalid, {}},
      {"bytes=+1-2", O::kInvalid, {}},
      {"items=0-1", O::kInvalid, {}},
      {"bytes=", O::kWhole, {}},
      {"bytes=0-99,0-99", O::kWhole, {}},  // asks for more than the content: ignored
  };
  for (const auto& c : cases) {
    RangeParse got = parseRange(c.header, 100);
    EXPECT_EQ(got.outcome, c.outcome) << c.header;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const ByteRange& r : got.ranges) ranges.emplace_back(r.start, r.length);
    EXPECT_EQ(ranges, c.ranges) << c.header;
  }
}

}  // namespace
}  // namespace norvu
