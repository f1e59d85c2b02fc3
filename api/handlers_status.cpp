// The two status endpoints. /api/stats is polled by the console once a second: it copies the
// counters and then the recent list (each consistent in itself) and writes with no lock held, so a
// slow client never holds up the workers. /api/stop only signals; the page learns the end from
// /api/stats.
#include "api/handlers.h"
#include "http/reply.h"
#include "job/job.h"
#include "json/json_write.h"
#include "records/product.h"

namespace norvu {

void handleStats(Collector& c, ResponseWriter& w, const Request&) {
  Stats stats = c.snapshot();
  std::vector<Product> recent = c.recentResults();
  std::string out = "{\"recent\":[";
  for (size_t i = 0; i < recent.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendProductJSON(out, recent[i]);
  }
  out += "],\"stats\":";
  appendStatsJSON(out, stats);
  out.push_back('}');
  writeJSON(w, 200, out);
}

void handleStop(Collector& c, ResponseWriter& w, const Request&) {
  c.Stop();
  writeOK(w, "stopping");
}

}  // namespace norvu
