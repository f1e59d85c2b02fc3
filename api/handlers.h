// The handlers of the local HTTP API. Each reaches the process's one Collector and keeps no state
// of its own between requests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/http.h"
#include "job/collector.h"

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
// parameter names in the working directory, or else the latest job's.
struct ChosenFile {
  std::string path;    // "" when the request names none and no job has named one yet
  std::string stem;    // the file's name without ".jsonl"
  bool named = false;  // chosen by the `file` parameter
};
// A refused name is an Error whose sysErrno is ENOENT for a name that is not there (404) and 0
// for one that may not be chosen (400); chosenFileStatus gives that status.
Result<ChosenFile> chooseProductsFile(Collector& c, const Request& r);
int chosenFileStatus(const Error& e);
// The attachment name: "products" + ext for the latest job's file (the name it always had), the
// chosen file's own stem + ext when the request named one.
std::string chosenDisposition(const ChosenFile& f, std::string_view ext);

// Removes the temporary workbooks ("norvu-export-*.xlsx") that earlier processes left in `dir`
// (the system's temporary folder) when they were ended mid-export; those of a process still
// running (another copy of the program, exporting now) stay. Returns how many went.
int removeLeftoverWorkbooks(const std::string& dir);
// The system's temporary folder, where export workbooks are built.
std::string workbookTempDir();

// Sends the rest of an open file as the reply body, in large blocks, until its end or until the
// client goes away.
void copyToReply(std::FILE* file, ResponseWriter& w);

}  // namespace norvu
