// The products file as an Excel workbook (.xlsx) for users who open their data in a spreadsheet:
// every cell is a text cell, so barcodes with leading zeros, 13-digit codes, prices such as
// "34.60" and names that look like formulas stay exactly as collected, where a CSV file opened in
// a spreadsheet turns them into numbers or formulas.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "records/products_reader.h"

namespace norvu {

struct WorkbookOptions {
  std::string tmpDir;  // where the library keeps each sheet's rows until the file is assembled
  // Data rows per sheet: a sheet holds at most 1,048,576 rows, the heading row included, and
  // further records continue on further sheets ("商品 (2)", ...).
  int64_t rowsPerSheet = 1'048'575;
};

// Writes the records `reader` yields into a new workbook at `path` (a UTF-8 name), one row per
// record under a bold, frozen heading row with an auto-filter, in constant memory: each row goes
// to a temporary file as it is written. Reading stops at the first record that does not decode,
// as the CSV export does. The error text names what failed.
Status writeProductsWorkbook(ProductsReader& reader, const std::string& path,
                             const WorkbookOptions& opts);

}  // namespace norvu
