// The running job's plan, kept on disk so that a start-up after a crash (or a kill, or a power
// cut) can say that a job was cut short, show what it was, and start it again. The file is the
// program's own, in the working directory beside the products files: written whole at a job's
// start, its counts refreshed now and then while it runs, and marked ended at its end. Every write
// goes to a temporary file that is then renamed over the old one, so a crash mid-write leaves the
// previous state, never half a file. A list job's pasted text is kept in a second file, written
// once at the start, so that the refreshes stay small however long the list is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "job/job.h"
#include "records/working_files.h"

namespace norvu {

inline constexpr const char* kJobStateFile = kJobStateFileName;
inline constexpr const char* kJobListFile = kJobListFileName;

// The counters of a job as last seen.
struct JobCounts {
  int64_t Total = 0;
  int64_t Done = 0;
  int64_t Hits = 0;
  int64_t Miss = 0;
  int64_t Invalid = 0;
  int64_t Errors = 0;
  int64_t Skipped = 0;
};

struct JobState {
  JobPlan Plan;
  std::string StartedAt;
  JobCounts Counts;
  bool Ended = false;
};

// Writes the state file (and, with `list`, the list file first) in `dir` ("" for the working
// directory).
Status saveJobState(const JobState& state, const std::string* list, const std::string& dir = "");

// The state file's job, or nullopt when there is none or it cannot be read (a damaged file is no
// reason to refuse to start).
std::optional<JobState> loadJobState(const std::string& dir = "");

// The request that starts the state's plan again: its parameters and, for a list, the list file's
// text. The account id is not kept on disk; the caller supplies it.
Result<JobReq> resumeRequest(const JobState& state, const std::string& dir = "");

// "范围 690100000000-690100000999" or "清单 3 个条码", then ",输出 products.jsonl".
std::string interruptedText(const JobState& state);

// {"plan":{...},"started_at":"…","total":…,…,"skipped":…} or null.
void appendInterruptedJSON(std::string& out, const std::optional<JobState>& state);

}  // namespace norvu
