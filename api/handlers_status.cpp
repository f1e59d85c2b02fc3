// The two status endpoints. /api/stats is polled by the console once a second: it copies the
// counters and then the recent list (each consistent in itself) and writes with no lock held, so a
// slow client never holds up the workers. /api/stop only signals; the page learns the end from
// /api/stats.
#include <array>
#include <string>
#include <vector>

#include "api/handlers.h"
#include "http/reply.h"
#include "job/job.h"
#include "json/json_write.h"
#include "records/product.h"

namespace norvu {

namespace {

// Members beyond `recent` and `stats`, which stay as they are: "failures", the job's failures by
// kind ({"no_connection":0,"proxy":0,...}), and "recent_failures", the kind of each entry of
// `recent` in the same order ("" for an answer).
void appendFailureMembers(std::string& out, const std::array<int64_t, kFailureKinds>& tally,
                          const std::vector<FailureKind>& recentKinds) {
  out += ",\"failures\":{";
  for (size_t i = 1; i < kFailureKinds; ++i) {  // None is no failure
    if (i > 1) out.push_back(',');
    appendJSONString(out, failureKindKey(static_cast<FailureKind>(i)));
    out += ':' + std::to_string(tally[i]);
  }
  out += "},\"recent_failures\":[";
  for (size_t i = 0; i < recentKinds.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendJSONString(out, failureKindKey(recentKinds[i]));
  }
  out.push_back(']');
}

// The notices a clerk reads beside the counters: "library_now_ms" (the library's clock from its
// latest Date header, null before one arrived; the page compares it with its own),
// "invalid_streak" ({"count":20,"retmsg":"…"} when the job's first answers were all invalid
// alike, else null), "failure_note" (the latest failure in Chinese, "" when none),
// "folder_problem" ("" when the working folder can be written to) and, last, "interrupted" (the
// plan and the counts last seen of a job an earlier process left unended, null when none).
void appendNotices(std::string& out, const Collector::Notices& n) {
  out += ",\"library_now_ms\":";
  out += n.libraryNowMs != 0 ? std::to_string(n.libraryNowMs) : "null";
  out += ",\"invalid_streak\":";
  if (n.invalidStreak != 0) {
    out += "{\"count\":" + std::to_string(n.invalidStreak) + ",\"retmsg\":";
    appendJSONString(out, n.invalidRetMsg);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"failure_note\":";
  appendJSONString(out, n.failureNote);
  out += ",\"folder_problem\":";
  appendJSONString(out, n.folderProblem);
  out += ",\"interrupted\":";
  appendInterruptedJSON(out, n.interrupted);
}

}  // namespace

void handleStats(Collector& c, ResponseWriter& w, const Request&) {
  Stats stats = c.snapshot();
  std::array<int64_t, kFailureKinds> tally = c.failureTally();
  std::vector<Product> recent;
  std::vector<FailureKind> recentKinds;
  c.recentResults(recent, recentKinds);
  std::string out = "{\"recent\":[";
  for (size_t i = 0; i < recent.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendProductJSON(out, recent[i]);
  }
  out += "],\"stats\":";
  appendStatsJSON(out, stats);
  appendFailureMembers(out, tally, recentKinds);
  appendNotices(out, c.notices());
  out.push_back('}');
  writeJSON(w, 200, out);
}

void handleStop(Collector& c, ResponseWriter& w, const Request&) {
  c.stop();
  writeOK(w, "stopping");
}

}  // namespace norvu
