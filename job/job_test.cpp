#include "job/job.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

// The whole /api/stats text before any job is pinned once, by the black-box test of the frame.

// A console reloaded during a job fills its plan fields from these members.
TEST(StatsJSON, PlanOfTheLatestJob) {
  std::string out;
  Stats s;
  s.Plan = {.Mode = "range",
            .StartBody = "690100000000",
            .EndBody = "690100000999",
            .ListSize = 1000,
            .Concurrency = 3,
            .DelayMs = 300,
            .LogMiss = true,
            .OutFile = "商.jsonl",
            .RecheckMisses = true,
            .AutoThrottle = true,
            .SkipEmptyAfter = 50,
            .BlockSize = 10000};
  s.IntervalMs = 800;
  s.Passed = 940;
  s.BlocksLeft = 1;
  appendStatsJSON(out, s);
  EXPECT_NE(
      out.find(
          R"("history_count":0,"plan":{"mode":"range","start_body":"690100000000",)"
          R"("end_body":"690100000999","list_size":1000,"concurrency":3,"delay_ms":300,)"
          R"("log_miss":true,"out_file":"商.jsonl","recheck_misses":true,"auto_throttle":true,)"
          R"("skip_empty_after":50,"block_size":10000},"interval_ms":800,"passed":940,)"
          R"("blocks_left":1,"outage_s":null})"),
      std::string::npos)
      << out;
}

// While a job holds for an outage, the seconds it has waited; null otherwise (0 is a wait begun).
TEST(StatsJSON, OutageSecondsOrNull) {
  for (int64_t held : {0, 125}) {
    std::string out;
    Stats s;
    s.OutageS = held;
    appendStatsJSON(out, s);
    EXPECT_NE(out.find(R"("blocks_left":0,"outage_s":)" + std::to_string(held) + "}"),
              std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace norvu
