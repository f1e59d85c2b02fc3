#include "job/job_state.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace norvu {
namespace {

JobState listJob() {
  JobState s;
  s.Plan = JobPlan{.Mode = "list",
                   .ListSize = 3,
                   .Concurrency = 4,
                   .DelayMs = 250,
                   .LogMiss = true,
                   .OutFile = "货品 一月.jsonl",
                   .RecheckMisses = true,
                   .AutoThrottle = true};
  s.StartedAt = "2026-12-17T22:00:00+08:00";
  s.Counts = JobCounts{3, 2, 1, 1, 0, 0, 0};
  return s;
}

// What a start-up reads back is what the job wrote, and a list comes back as pasted, so that the
// job started again is the same job.
TEST(JobState, ARunningJobComesBackWholeAndStartsAgainAsItWas) {
  testing::TempDir dir;
  const JobState s = listJob();
  const std::string list = "6901028941068\r\n 6920202888883,\"x\"\n";
  ASSERT_TRUE(saveJobState(s, &list, dir.path()).ok());
  std::optional<JobState> back = loadJobState(dir.path());
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->Ended);
  EXPECT_EQ(back->StartedAt, s.StartedAt);
  EXPECT_EQ(back->Plan.OutFile, "货品 一月.jsonl");
  EXPECT_EQ(back->Plan.DelayMs, 250);
  EXPECT_TRUE(back->Plan.AutoThrottle);
  EXPECT_EQ(back->Counts.Done, 2);
  EXPECT_EQ(back->Counts.Miss, 1);
  auto req = resumeRequest(*back, dir.path());
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->Mode, "list");
  EXPECT_EQ(req->List, list);
  EXPECT_EQ(req->Concurrency, 4);
  EXPECT_TRUE(req->LogMiss);
  EXPECT_TRUE(req->RecheckMisses);
  EXPECT_EQ(req->SdogID, "");
  EXPECT_EQ(interruptedText(*back), "清单 3 个条码,输出 货品 一月.jsonl");

  // A refresh of the counts keeps the list written at the start.
  JobState ended = s;
  ended.Ended = true;
  ASSERT_TRUE(saveJobState(ended, nullptr, dir.path()).ok());
  EXPECT_TRUE(loadJobState(dir.path())->Ended);
  EXPECT_EQ(resumeRequest(*loadJobState(dir.path()), dir.path())->List, list);
}

// A range job left unended starts again with every option it had, the block rule's included.
TEST(JobState, ARangeJobResumesWithItsBlockRule) {
  testing::TempDir dir;
  JobState s;
  s.Plan = JobPlan{.Mode = "range",
                   .StartBody = "690100000000",
                   .EndBody = "690100099999",
                   .Concurrency = 2,
                   .OutFile = "p.jsonl",
                   .SkipEmptyAfter = 50,
                   .BlockSize = 10000};
  ASSERT_TRUE(saveJobState(s, nullptr, dir.path()).ok());
  auto req = resumeRequest(*loadJobState(dir.path()), dir.path());
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->StartBody, "690100000000");
  EXPECT_EQ(req->EndBody, "690100099999");
  EXPECT_EQ(req->SkipEmptyAfter, 50);
  EXPECT_EQ(req->BlockSize, 10000);

  // A file written before the block rule existed resumes without it, as a request without it.
  dir.write(
      kJobStateFile,
      R"({"ended":false,"started_at":"","total":1,"done":0,"hits":0,"miss":0,"invalid":0,)"
      R"("errors":0,"skipped":0,"plan":{"mode":"range","start_body":"690100000000",)"
      R"("end_body":"690100000000","list_size":1,"concurrency":2,"delay_ms":0,)"
      R"("log_miss":false,"out_file":"p.jsonl","recheck_misses":false,"auto_throttle":false}})");
  auto older = resumeRequest(*loadJobState(dir.path()), dir.path());
  ASSERT_TRUE(older.ok());
  EXPECT_EQ(older->SkipEmptyAfter, 0);
  EXPECT_EQ(older->BlockSize, JobReq{}.BlockSize);
}

// A state file that is missing or damaged is no state: the program starts as if none was left.
TEST(JobState, AMissingOrDamagedFileIsNoState) {
  testing::TempDir dir;
  EXPECT_FALSE(loadJobState(dir.path()).has_value());
  for (const char* text : {"", "{", "null", R"({"ended":"no"})",
                           R"({"ended":false,"started_at":"","total":1,"done":0,"hits":0,"miss":0,)"
                           R"("invalid":0,"errors":0,"skipped":0,"plan":null})"}) {
    dir.write(kJobStateFile, text);
    EXPECT_FALSE(loadJobState(dir.path()).has_value()) << text;
  }
  std::string out;
  appendInterruptedJSON(out, std::nullopt);
  EXPECT_EQ(out, "null");
}

}  // namespace
}  // namespace norvu
