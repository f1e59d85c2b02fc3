// POST /api/start: decodes the job request and starts the job. The reply comes as soon as the
// run has been launched; progress is read through /api/stats.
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
  JobReq job;
  Status st = decodeJobReq(r.body, job) ? c.Start(std::move(job)) : Error{"请求格式错误"};
  if (!st.ok()) {
    c.log("任务启动被拒绝: " + st.error().message);
    writeError(w, 400, st.error().message);
    return;
  }
  writeOK(w, "started");
}

}  // namespace norvu
