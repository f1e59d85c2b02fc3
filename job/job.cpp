/*
 * Builds the JSON text for a job's plan and status by appending to the caller's string. The stats
 * object nests the plan object, and the order of the calls fixes the order of the members.
 */
#include "job/job.h"

#include "job/job_options.h"

#include "json/json_write.h"

namespace norvu {

void appendJobPlanJSON(std::string& out, const JobPlan& p) {
  if (p.Mode.empty()) {
    out += "null";
    return;
  }
  out += "{\"mode\":";
  appendJSONString(out, p.Mode);
  out += ",\"start_body\":";
  appendJSONString(out, p.StartBody);
  out += ",\"end_body\":";
  appendJSONString(out, p.EndBody);
  out += ",\"list_size\":" + std::to_string(p.ListSize);
  // No comma is written before this call, so the options must bring their own leading one.
  appendOptionsJSON(out, p);
  out += '}';
}

namespace {

// ,"plan":{...} or ,"plan":null before the first job.
void appendPlanJSON(std::string& out, const JobPlan& p) {
  out += ",\"plan\":";
  appendJobPlanJSON(out, p);
}

}  // namespace

void appendStatsJSON(std::string& out, const Stats& s) {
  // Keys go in unescaped, so they must be plain literals.
  auto num = [&](const char* key, long long v, bool comma = true) {
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(v);
    if (comma) out += ',';
  };
  auto str = [&](const char* key, const std::string& v) {
    out += '"';
    out += key;
    out += "\":";
    appendJSONString(out, v);
    out += ',';
  };
  out += "{\"running\":";
  out += s.Running ? "true," : "false,";
  num("total", s.Total);
  num("done", s.Done);
  num("hits", s.Hits);
  num("miss", s.Miss);
  num("invalid", s.Invalid);
  num("errors", s.Errors);
  num("skipped", s.Skipped);
  str("current", s.Current);
  str("out_file", s.OutFile);
  str("started_at", s.StartedAt);
  str("message", s.Message);
  // No trailing comma: appendPlanJSON starts with its own, and two in a row would be invalid JSON.
  num("history_count", s.HistoryCount, false);
  appendPlanJSON(out, s.Plan);
  out += ",\"interval_ms\":" + std::to_string(s.IntervalMs);
  out += ",\"passed\":" + std::to_string(s.Passed);
  out += ",\"blocks_left\":" + std::to_string(s.BlocksLeft);
  // A negative value means no outage: -1 gives null, while 0 stays 0.
  out += ",\"outage_s\":";
  out += s.OutageS < 0 ? "null" : std::to_string(s.OutageS);
  out += '}';
}

}  // namespace norvu
