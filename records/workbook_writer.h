// The products file as an Excel workbook (.xlsx) for users who open their data in a spreadsheet:
// every cell is a text cell, so barcodes with leading zeros, 13-digit codes, prices such as
// "34.60" and names that look like formulas stay exactly as collected, where a CSV file opened in
// a spreadsheet turns them into numbers or formulas.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "records/products_reader.h"

namespace norvu {

struct WorkbookOptions {
  std::string tmpDir;  // where the library keeps each sheet's rows until the file is assembled
  // Data rows per sheet: a sheet holds at most 1,048,576 rows, the heading row included, and
  // further records continue on further sheets ("商品 (2)", ...).
  int64_t rowsPerSheet = 1'048'575;
  // Asked every few thousand rows; true gives the workbook up (a browser that went away would
  // otherwise keep the program building a workbook of millions of rows for nobody).
  std::function<bool()> cancelled;
};

// What writeProductsWorkbook returns when `cancelled` said so.
inline constexpr const char* kWorkbookCancelled = "导出 Excel 已取消";

// Writes the records `reader` yields into a new workbook at `path` (a UTF-8 name), one row per
// record under a bold, frozen heading row with an auto-filter, in constant memory: each row goes
// to a temporary file as it is written. A line that does not decode is skipped, as the CSV export
// skips it. The error text names what failed.
Status writeProductsWorkbook(ProductsReader& reader, const std::string& path,
                             const WorkbookOptions& opts);

}  // namespace norvu
