// /api/export.csv: the products file (the latest job's, or the one `file` names) as CSV for
// spreadsheet programs, converted on the fly one record at a time. The byte-order mark makes
// spreadsheet programs read the file as UTF-8. The export reads with the same reader as the history
// loader, so both see the same records: a line that does not decode (a cut last line, a damaged
// line, a wrong type) is skipped, and the log says how many and where.
#include "api/handlers.h"
#include "http/reply.h"
#include "records/csv_writer.h"
#include "records/products_reader.h"

namespace norvu {

namespace {

constexpr size_t kCsvBuffer = 4096;

}  // namespace

void handleExportCSV(Collector& c, ResponseWriter& w, const Request& r) {
  auto products = openChosenProducts(c, r, Error{"no output yet", 0, ErrorKind::NotFound});
  if (!products.ok()) return refuseDelivery(w, products.error());
  const std::string& path = products->file.path;
  auto reader = ProductsReader::adopt(products->fd.release());
  w.header().set("Content-Type", "text/csv; charset=utf-8");
  w.header().set("Content-Disposition", chosenDisposition(products->file, ".csv"));
  w.write("\xEF\xBB\xBF");

  // Once the browser has gone away nothing more can reach it, so decoding the rest is skipped.
  bool clientGone = false;
  CsvWriter csv(
      [&](std::string_view bytes) {
        clientGone = !w.write(bytes);
        return !clientGone;
      },
      kCsvBuffer);
  std::string_view row[kProductFieldCount];
  for (int i = 0; i < kProductFieldCount; i++) row[i] = kProductFields[i].key;
  csv.writeRow(row, kProductFieldCount);
  Product p;
  while (!clientGone && reader->next(p)) {
    for (int i = 0; i < kProductFieldCount; i++) row[i] = p.*kProductFields[i].member;
    csv.writeRow(row, kProductFieldCount);
  }
  csv.flush();
  if (std::string note = damagedLinesNote(path, *reader); !note.empty()) c.log("导出 CSV: " + note);
}

}  // namespace norvu
