// The handlers of the local HTTP API. Each reaches the process's one Collector and keeps no state
// of its own between requests.
#pragma once

#include "http/http.h"
#include "job/collector.h"

namespace norvu {

void handleStats(Collector& c, ResponseWriter& w, const Request& r);
void handleStop(Collector& c, ResponseWriter& w, const Request& r);
void handleStart(Collector& c, ResponseWriter& w, const Request& r);
void handleDownload(Collector& c, ResponseWriter& w, const Request& r);
void handleExportCSV(Collector& c, ResponseWriter& w, const Request& r);
void handleImport(Collector& c, ResponseWriter& w, const Request& r);

}  // namespace norvu
