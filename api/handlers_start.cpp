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
  if (!decodeJobReq(r.body, job)) {
    writeError(w, 400, "请求格式错误");
    return;
  }
  if (Status st = c.Start(std::move(job)); !st.ok()) {
    writeError(w, 400, st.error().message);
    return;
  }
  writeOK(w, "started");
}

}  // namespace norvu
