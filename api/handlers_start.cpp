// POST /api/start: decodes the job request and starts the job. The reply comes as soon as the
// run has been launched; progress is read through /api/stats. POST /api/resume starts the last
// job's plan again.
#include <string>
#include <string_view>
#include <utility>

#include "api/handlers.h"
#include "http/reply.h"
#include "job/jobreq_decode.h"

namespace norvu {

void handleStart(Collector& c, ResponseWriter& w, const Request& r) {
  if (r.method != "POST") {
    plainError(w, 405, "method");
    return;
  }
  // The console's own words for any body it cannot read; the decoder's reason is a developer's.
  auto job = decodeJobReq(r.body);
  Status st = job.ok() ? c.start(std::move(*job)) : Error{"请求格式错误"};
  if (!st.ok()) {
    c.log("任务启动被拒绝: " + st.error().message);
    writeError(w, 400, st.error().message);
    return;
  }
  writeOK(w, "started");
}

namespace {

// The body of /api/resume: {"sdog_id":"…"}, every member optional.
bool decodeResume(std::string_view body, std::string& sdogID) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  auto req = decodeJobReq(body);
  if (!req.ok()) return false;
  sdogID = req->SdogID;
  return true;
}

}  // namespace

// POST /api/resume: starts the plan of the job the state file holds (one an earlier process left
// unended), so that a clerk need not type a range again after a crash; the history skips what
// that job had done. Replies like /api/start.
void handleResume(Collector& c, ResponseWriter& w, const Request& r) {
  if (r.method != "POST") {
    plainError(w, 405, "method");
    return;
  }
  std::string sdogID;
  Status st = decodeResume(r.body, sdogID) ? c.Resume(sdogID) : Error{"请求格式错误"};
  if (!st.ok()) {
    c.log("继续上次任务被拒绝: " + st.error().message);
    writeError(w, 400, st.error().message);
    return;
  }
  writeOK(w, "started");
}

}  // namespace norvu
