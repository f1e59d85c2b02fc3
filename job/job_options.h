// The options a job is started with, beside what it collects (mode, range or list, account): how
// many lookups at once, the pause between them, what is logged, where the records go, what is
// asked again, pacing and skipping. Each is a member of JobReq and of JobPlan (job.h) and one row
// of the table below, which everything that handles options as a set goes through: the request
// decoder, the plan's JSON (in /api/stats and in the state file), reading the state file back,
// the request that resumes a plan, and the defaults the console page shows. So a new option is
// its two members, its row, the code that acts on it, and its field on the page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "job/job.h"

namespace norvu {

template <class T>
struct OptionMember {
  T JobReq::*req;
  T JobPlan::*plan;
  T pageDefault;  // what the console's field holds before any job
};

struct JobOption {
  std::string_view key;  // the JSON key, in the request and in the plan alike
  std::variant<OptionMember<int32_t>, OptionMember<bool>, OptionMember<std::string>> member;
  bool rangeOnly = false;  // a list job ignores it, and its plan shows zero
};

// In the order the plan's JSON lists them.
std::span<const JobOption> jobOptions();

// The plan's options from the request: a range-only one is zero in a list job's plan.
void copyOptions(const JobReq& from, JobPlan& to);
// The request that starts a plan again (a list job's range-only options stay as they were).
void copyOptions(const JobPlan& from, JobReq& to);

// ,"concurrency":3,"delay_ms":300,...: the plan's options as JSON members, in table order.
void appendOptionsJSON(std::string& out, const JobPlan& p);

// {"concurrency":3,...}: the options as the console page shows them before any job, in the
// shape of a plan, so that the page fills its fields from either the same way.
std::string pageDefaultsJSON();

}  // namespace norvu
