// /api/export.xlsx: the products file (the latest job's, or the one `file` names) as an Excel
// workbook of text cells. A workbook is a zip container whose directory comes last, so it is built
// whole in a temporary file first (rows stream through in constant memory) and then sent; the
// temporary file goes on every way out. Building it is when things can fail (a full temporary
// folder), so a failure still gets a proper error reply instead of a cut download.
#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

#include "api/handlers.h"
#include "http/content_disposition.h"
#include "http/reply.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "records/products_reader.h"
#include "records/workbook_writer.h"

namespace norvu {

namespace {

// A fresh name in the system's temporary folder, removed when this goes.
class TempWorkbook {
 public:
  TempWorkbook() {
    static std::atomic<uint64_t> counter{0};
    std::error_code ec;
    dir_ = std::filesystem::temp_directory_path(ec);
    std::random_device random;
    std::string name = "norvu-export-" + std::to_string(random()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ".xlsx";
    path_ = dir_ / name;
  }
  ~TempWorkbook() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  TempWorkbook(const TempWorkbook&) = delete;
  TempWorkbook& operator=(const TempWorkbook&) = delete;
  std::string path() const { return utf8FromPath(path_); }
  std::string dir() const { return utf8FromPath(dir_); }

 private:
  std::filesystem::path dir_, path_;
};

}  // namespace

void handleExportXLSX(Collector& c, ResponseWriter& w, const Request& r) {
  auto chosen = chooseProductsFile(c, r);
  if (!chosen.ok()) {
    plainError(w, chosenFileStatus(chosen.error()), chosen.error().message);
    return;
  }
  if (chosen->path.empty()) {
    plainError(w, 404, "no output yet");
    return;
  }
  auto reader = ProductsReader::open(chosen->path);
  if (!reader.ok()) {
    plainError(w, 404, reader.error().message);
    return;
  }
  TempWorkbook tmp;
  if (Status s = writeProductsWorkbook(**reader, tmp.path(), {.tmpDir = tmp.dir()}); !s.ok()) {
    plainError(w, 500, s.error().message);
    return;
  }
  auto file = openForReading(tmp.path());
  if (!file.ok()) {
    plainError(w, 500, file.error().message);
    return;
  }
  w.header().set("Content-Type",
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  w.header().set("Content-Disposition", attachmentDisposition(chosen->stem + ".xlsx"));
  copyToReply(file->get(), w);
}

}  // namespace norvu
