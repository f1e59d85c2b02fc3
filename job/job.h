// The job's own records: the statistics snapshot the console polls and the parameters of one
// collection job.
#pragma once

#include <cstdint>
#include <string>

namespace norvu {

// What the latest job was asked to do, so that a console opened (or reloaded) while it runs can
// show its plan: the `plan` member of `stats`, null before the first job. Its options (from
// Concurrency on) are those of JobReq, listed in job_options.cpp.
struct JobPlan {
  std::string Mode{};       // mode
  std::string StartBody{};  // start_body (range)
  std::string EndBody{};    // end_body (range)
  int64_t ListSize = 0;     // list_size: barcodes in the job's list (range or pasted)
  int32_t Concurrency = 0;
  int32_t DelayMs = 0;
  bool LogMiss = false;
  std::string OutFile{};  // out_file as the job named it
  bool RecheckMisses = false;
  bool AutoThrottle = false;
  int32_t SkipEmptyAfter = 0;  // skip_empty_after
  int32_t BlockSize = 0;       // block_size; both 0 in list mode, which ignores them
};

// The `stats` member of the /api/stats reply.
struct Stats {
  bool Running = false;
  int64_t Total = 0;
  int64_t Done = 0;
  int64_t Hits = 0;
  int64_t Miss = 0;
  int64_t Invalid = 0;
  int64_t Errors = 0;
  int64_t Skipped = 0;
  std::string Current;
  std::string OutFile;
  std::string StartedAt;
  std::string Message;
  int32_t HistoryCount = 0;
  // Members added after the ones above; they follow them in the JSON text.
  JobPlan Plan;
  // interval_ms: the pacing interval of the job in milliseconds: its delay_ms, or with
  // auto_throttle the interval it has slowed down to (0 before the first job).
  int64_t IntervalMs = 0;
  // passed: the bodies of a range job not asked because their block was left after a run of
  // misses (skip_empty_after); done counts them too. blocks_left: how many blocks were left so.
  int64_t Passed = 0;
  int64_t BlocksLeft = 0;
  // outage_s: while the job holds because the library stopped answering, the whole seconds it has
  // waited so far; null (-1 here) otherwise.
  int64_t OutageS = -1;
};

// The parameters of one job: the body of POST /api/start. Its options (Concurrency, DelayMs, ...)
// are listed in job_options.cpp, where a new one gets its row. Every member has an initialiser,
// so that a designated initialiser may leave any of them out.
struct JobReq {
  std::string Mode{};       // mode: "range" or "list"
  std::string StartBody{};  // start_body
  std::string EndBody{};    // end_body
  std::string List{};       // list
  int32_t Concurrency = 0;  // concurrency
  int32_t DelayMs = 0;      // delay_ms
  bool LogMiss = false;     // log_miss
  std::string OutFile{};    // out_file
  std::string SdogID{};     // sdog_id
  // recheck_misses: skip only the barcodes the products file holds a hit for, and ask again about
  // every other one, misses and invalids included (the history still grows, nothing is removed).
  bool RecheckMisses = false;
  // auto_throttle: slow down when the library answers "too many requests" (see throttle.h).
  bool AutoThrottle = false;
  // skip_empty_after: in a range job, leave a block of codes once this many of its answers in a
  // row were misses (0: ask every code); block_size: the bodies of such a block (see
  // block_skip.h). A list job ignores both.
  int32_t SkipEmptyAfter = 0;
  int32_t BlockSize = 1000;
};

// The plan as a JSON object ({"mode":…,"auto_throttle":…}), null when it has no mode.
void appendJobPlanJSON(std::string& out, const JobPlan& p);

// {"running":false,"total":0,...,"history_count":0,"plan":...,"interval_ms":0,"passed":0,
//  "blocks_left":0,"outage_s":null}
void appendStatsJSON(std::string& out, const Stats& s);

}  // namespace norvu
