#include "job/job.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(StatsJSON, FreshCollectorShape) {
  std::string out;
  Stats s;
  s.HistoryCount = 2;
  appendStatsJSON(out, s);
  EXPECT_EQ(
      out,
      R"({"running":false,"total":0,"done":0,"hits":0,"miss":0,"invalid":0,"errors":0,)"
      R"("skipped":0,"current":"","out_file":"","started_at":"","message":"","history_count":2})");
}

}  // namespace
}  // namespace norvu
