// The products files of the working directory, which the console offers for download, export and
// import: the files of earlier jobs and earlier runs stay reachable after a restart. A file is
// chosen by its bare name only, so a request can never reach outside the working directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvu {

struct ProductsFileInfo {
  std::string name;     // bare file name, UTF-8
  uint64_t size = 0;    // bytes
  int64_t records = 0;  // lines, counted (small file) or estimated from the first block
  bool estimated = false;
  std::string modified;  // local RFC 3339 time
  int64_t damaged = 0;   // lines the readers skip because they do not decode
};

// The lines of the products file at `path` (of `size` bytes now) that do not decode, which every
// reader skips. The first call reads the whole file; the count is kept, and a file that only grew
// since (as a job appends) is read on from where the last count ended.
int64_t damagedLinesIn(const std::string& path, uint64_t size);

// The regular files named *.jsonl directly in `dir`, sorted by name. Unreadable entries are left
// out; a directory that cannot be read gives an empty list.
// `jobName`, when not "", is the running or latest job's file (a bare name in `dir`): it is listed
// and may be chosen whatever its ending, since the job wrote it.
std::vector<ProductsFileInfo> listProductsFiles(const std::string& dir,
                                                std::string_view jobName = {});

// A name the console may choose: a bare name ending in ".jsonl", valid UTF-8, with no path
// separator, drive colon, control character or "..". The error says so in the user's words.
Status checkProductsFileName(std::string_view name, std::string_view jobName = {});

// The path of the chosen file in `dir` after checkProductsFileName, when it is a regular file
// there; otherwise an error naming it.
Result<std::string> resolveProductsFile(const std::string& dir, std::string_view name,
                                        std::string_view jobName = {});

// Line count of `bytes` read from the start of a file of `fileSize` bytes: exact when the block
// is the whole file, else scaled from the block (at least 1 when the file is not empty).
int64_t estimateRecords(std::string_view block, uint64_t fileSize);

}  // namespace norvu
