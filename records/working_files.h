// The files the program itself keeps in the working directory beside the products files. A job's
// products file must never be one of them: records appended to the history or the log would
// corrupt both, so the job start refuses such a name, and it needs the one list of them.
#pragma once

#include <string_view>

namespace norvu {

inline constexpr const char* kCollectedFileName = "collected.txt";
inline constexpr const char* kLogFileName = "norvu-collector.log";
// A snapshot of the history read from collected.txt, so that a long history starts quickly.
inline constexpr const char* kHistorySnapshotFileName = "norvu-collector.history";
// Held while a job runs, so that two copies in one folder never run two jobs at once.
inline constexpr const char* kJobLockFileName = "norvu-collector.lock";

// The running job's plan and counts, and a list job's pasted text, for a start-up after a crash.
inline constexpr const char* kJobStateFileName = "norvu-job.json";
inline constexpr const char* kJobListFileName = "norvu-job-list.txt";

inline constexpr std::string_view kProgramFileNames[] = {
    kCollectedFileName, kHistorySnapshotFileName, kLogFileName,
    kJobLockFileName,   kJobStateFileName,        kJobListFileName,
};

}  // namespace norvu
