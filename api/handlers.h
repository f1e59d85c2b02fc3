// The handlers of the local HTTP API. Each reaches the process's one Collector and keeps no state
// of its own between requests.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/http.h"
#include "job/collector.h"
#include "platform/file.h"

namespace norvu {

void handleStats(Collector& c, ResponseWriter& w, const Request& r);
void handleStop(Collector& c, ResponseWriter& w, const Request& r);
void handleStart(Collector& c, ResponseWriter& w, const Request& r);
void handleResume(Collector& c, ResponseWriter& w, const Request& r);
void handleDownload(Collector& c, ResponseWriter& w, const Request& r);
void handleExportCSV(Collector& c, ResponseWriter& w, const Request& r);
void handleImport(Collector& c, ResponseWriter& w, const Request& r);
void handleFiles(Collector& c, ResponseWriter& w, const Request& r);
void handleExportXLSX(Collector& c, ResponseWriter& w, const Request& r);
void handleVersion(Collector& c, ResponseWriter& w, const Request& r);

// The products file a delivery (download, exports, import) reads: the one its `file` query
// parameter names in the working directory, or else the latest job's; chosen and opened.
struct ChosenFile {
  std::string path;    // never "": a delivery without a file is refused
  std::string stem;    // the file's name without ".jsonl"
  bool named = false;  // chosen by the `file` parameter
};
struct ChosenProducts {
  ChosenFile file;
  UniqueFd fd;  // open for reading, at its start
};
// The one preamble of the four deliveries. Refusals are Errors of the kind that gives their
// status: a name that may not be chosen (BadInput), one that is not there (NotFound), `none` when
// no job has named a file yet (each delivery words that its own way), a file that will not open
// (IO, "open <path>: ...").
Result<ChosenProducts> openChosenProducts(Collector& c, const Request& r, const Error& none);
// The attachment name, one rule for every delivery: "products" + ext for the latest job's file
// (the name it always had), the chosen file's own stem + ext when the request named one.
std::string chosenDisposition(const ChosenFile& f, std::string_view ext);
// The plain-text refusal of a download or an export. A chosen file that will not open is not
// there as far as a download is concerned: 404 with the file system's text, like a name that is
// not there.
void refuseDelivery(ResponseWriter& w, const Error& e);

// Removes the temporary workbooks ("norvu-export-*.xlsx") that earlier processes left in `dir`
// (the system's temporary folder) when they were ended mid-export; those of a process still
// running (another copy of the program, exporting now) stay. Returns how many went.
int removeLeftoverWorkbooks(const std::string& dir);
// The system's temporary folder, where export workbooks are built.
std::string workbookTempDir();

// Sends the rest of an open file as the reply body, in large blocks, until its end or until the
// client goes away.
void copyToReply(int fd, ResponseWriter& w);

}  // namespace norvu
