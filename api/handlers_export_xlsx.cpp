// /api/export.xlsx: the products file (the latest job's, or the one `file` names) as an Excel
// workbook of text cells. A workbook is a zip container whose directory comes last, so it is built
// whole in a temporary file first (rows stream through in constant memory) and then sent; the
// temporary file goes on every way out. Building it is when things can fail (a full temporary
// folder), so a failure still gets a proper error reply instead of a cut download. A browser that
// goes away meanwhile cancels the building. Each temporary name carries the process id, so that a
// later start can remove what a process ended mid-export left, and only that.
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include "api/handlers.h"
#include "http/reply.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "records/products_reader.h"
#include "records/workbook_writer.h"

namespace norvu {

namespace {

constexpr std::string_view kTempPrefix = "norvu-export-";
constexpr std::string_view kTempSuffix = ".xlsx";

// A fresh name in the system's temporary folder, removed when this goes:
// norvu-export-p<process id>-<random>-<count>.xlsx.
class TempWorkbook {
 public:
  TempWorkbook() {
    static std::atomic<uint64_t> counter{0};
    dir_ = pathFromUtf8(workbookTempDir());
    std::random_device random;
    std::string name = std::string(kTempPrefix) + "p" + std::to_string(currentProcessId()) + "-" +
                       std::to_string(random()) + "-" + std::to_string(counter.fetch_add(1)) +
                       std::string(kTempSuffix);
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

// The process a temporary workbook's name says made it; 0 for a name without one (made by an
// older version, which nothing can still be writing at start-up of this one).
int64_t workbookOwner(std::string_view name) {
  name.remove_prefix(kTempPrefix.size());
  if (name.empty() || name[0] != 'p') return 0;
  int64_t pid = 0;
  size_t i = 1;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (int64_t{1} << 40); ++i)
    pid = pid * 10 + (name[i] - '0');
  return i > 1 && i < name.size() && name[i] == '-' ? pid : 0;
}

}  // namespace

std::string workbookTempDir() {
  std::error_code ec;
  return utf8FromPath(std::filesystem::temp_directory_path(ec));
}

int removeLeftoverWorkbooks(const std::string& dir) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(dir), ec)) {
    const std::string name = utf8FromPath(entry.path().filename());
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) continue;
    const int64_t owner = workbookOwner(name);
    if (owner != 0 && processRunning(owner)) continue;
    std::error_code rmEc;
    std::error_code typeEc;
    if (entry.is_regular_file(typeEc) && std::filesystem::remove(entry.path(), rmEc)) ++removed;
  }
  return removed;
}

void handleExportXLSX(Collector& c, ResponseWriter& w, const Request& r) {
  auto products = openChosenProducts(c, r, Error{"no output yet", 0, ErrorKind::NotFound});
  if (!products.ok()) return refuseDelivery(w, products.error());
  const std::string& path = products->file.path;
  auto reader = ProductsReader::adopt(products->fd.release());
  TempWorkbook tmp;
  const WorkbookOptions opts{.tmpDir = tmp.dir(), .cancelled = [&w] { return w.clientGone(); }};
  const Status built = writeProductsWorkbook(*reader, tmp.path(), opts);
  if (std::string note = damagedLinesNote(path, *reader); !note.empty())
    c.log("导出 Excel: " + note);
  if (!built.ok()) {
    if (built.error().message == kWorkbookCancelled) {
      c.log(std::string(kWorkbookCancelled) + ": 浏览器已断开连接(" + path + ")");
      return;  // nobody is left to read a reply
    }
    plainError(w, 500, built.error().message);
    return;
  }
  UniqueFd file(openFdForReading(tmp.path()));
  if (file.get() < 0) {
    plainError(w, 500, sysError("open", tmp.path(), errno).message);
    return;
  }
  w.header().set("Content-Type",
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  w.header().set("Content-Disposition", chosenDisposition(products->file, ".xlsx"));
  copyToReply(file.get(), w);
}

}  // namespace norvu
