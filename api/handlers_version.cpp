// /api/version: the program's version for the console page's footer, so a clerk can read it off
// the page when a technician asks which program runs. {"version":"<git describe>"}.
#include <string>

#include "api/handlers.h"
#include "base/version.h"
#include "http/reply.h"
#include "json/json_write.h"

namespace norvu {

void handleVersion(Collector&, ResponseWriter& w, const Request&) {
  std::string out = "{\"version\":";
  appendJSONString(out, programVersion());
  out.push_back('}');
  writeJSON(w, 200, out);
}

}  // namespace norvu
