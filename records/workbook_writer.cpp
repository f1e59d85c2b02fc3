// Workbooks through libxlsxwriter in its constant-memory mode: rows must be written in order, and
// the library writes each finished row to a temporary file, so a products file of millions of
// records passes through a few rows of memory. The zip container is assembled when the workbook
// is closed; until then nothing is in `path`.
#include "records/workbook_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/unicode_text.h"
#include "records/product.h"

namespace norvu {

namespace {

// Excel's limit of characters in one cell; a longer text is cut there (the library refuses it).
constexpr size_t kCellMaxChars = 32767;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether s[i] starts "_xHHHH_", the form in which workbook text carries characters XML cannot.
bool startsCharEscape(std::string_view s, size_t i) {
  if (s.size() - i < 7 || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
  return isHex(s[i + 2]) && isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5]);
}

// A field as the library must be given it to come back unchanged: a text that already looks like
// "_xHHHH_" gets its underscore escaped (_x005F_), or a reader would turn it into a character; a
// NUL, which would end the C string early, is written as its escape. The library escapes the
// other control characters itself. Cut at Excel's limit, counted as the library counts.
std::string cellText(std::string_view s) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = std::max<size_t>(runeLen(s, i), 1);
    std::string_view unit = s.substr(i, n);
    if (s[i] == '\0') unit = "_x0000_";
    if (startsCharEscape(s, i)) unit = "_x005F_";
    size_t unitChars = unit.size() == n ? 1 : unit.size();
    if (chars + unitChars > kCellMaxChars) break;
    out += unit;
    chars += unitChars;
    i += n;
  }
  return out;
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const { workbook_close(wb); }
};

Error libraryError(const char* what, lxw_error err) {
  return Error{std::string("导出 Excel 失败: ") + what + ": " + lxw_strerror(err)};
}

class SheetWriter {
 public:
  SheetWriter(lxw_workbook* wb, lxw_format* heading, lxw_format* text)
      : wb_(wb), heading_(heading), text_(text) {}

  // A new sheet with its heading row; the previous sheet gets its auto-filter.
  Status startSheet(int number) {
    if (Status s = finishSheet(); !s.ok()) return s;
    std::string name = number == 1 ? "商品" : "商品 (" + std::to_string(number) + ")";
    ws_ = workbook_add_worksheet(wb_, name.c_str());
    if (!ws_) return Error{"导出 Excel 失败: 无法新建工作表(临时文件夹不可写?)"};
    rows_ = 0;
    for (int i = 0; i < kProductFieldCount; i++) {
      const ProductField& f = kProductFields[i];
      worksheet_set_column(ws_, i, i, f.width, text_);
      std::string heading(f.heading);
      if (lxw_error e = worksheet_write_string(ws_, 0, i, heading.c_str(), heading_); e)
        return libraryError("heading", e);
    }
    worksheet_freeze_panes(ws_, 1, 0);
    return {};
  }

  Status addRow(const Product& p) {
    ++rows_;
    for (int i = 0; i < kProductFieldCount; i++) {
      std::string cell = cellText(productField(p, i));
      if (lxw_error e = worksheet_write_string(ws_, rows_, i, cell.c_str(), text_); e)
        return libraryError("row", e);
    }
    return {};
  }

  Status finishSheet() {
    if (!ws_) return {};
    if (lxw_error e = worksheet_autofilter(ws_, 0, 0, rows_, kProductFieldCount - 1); e)
      return libraryError("autofilter", e);
    return {};
  }

  int64_t rows() const { return rows_; }

 private:
  lxw_workbook* wb_;
  lxw_format* heading_;
  lxw_format* text_;
  lxw_worksheet* ws_ = nullptr;
  lxw_row_t rows_ = 0;
};

// A check costs one system call; a thousand rows take a few milliseconds.
constexpr int64_t kRowsBetweenCancelChecks = 1024;

}  // namespace

Status writeProductsWorkbook(ProductsReader& reader, const std::string& path,
                             const WorkbookOptions& opts) {
  std::string tmpDir = opts.tmpDir;
  lxw_workbook_options wbOpts{};
  wbOpts.constant_memory = LXW_TRUE;
  wbOpts.tmpdir = tmpDir.empty() ? nullptr : tmpDir.data();
  wbOpts.use_zip64 = LXW_TRUE;  // a sheet of a million long rows can pass 4 GB of XML
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(path.c_str(), &wbOpts));
  if (!wb) return Error{"导出 Excel 失败: 无法创建工作簿"};

  // The text format "@" keeps a cell text also when the user edits it in the spreadsheet.
  lxw_format* text = workbook_add_format(wb.get());
  format_set_num_format(text, "@");
  lxw_format* heading = workbook_add_format(wb.get());
  format_set_num_format(heading, "@");
  format_set_bold(heading);

  SheetWriter sheet(wb.get(), heading, text);
  int sheets = 1;
  if (Status s = sheet.startSheet(sheets); !s.ok()) return s;
  Product p;
  for (int64_t n = 0; reader.next(p); ++n) {
    if (opts.cancelled && n % kRowsBetweenCancelChecks == 0 && opts.cancelled()) {
      lxw_workbook_free(wb.release());  // closing would still assemble what was written
      return Error{kWorkbookCancelled};
    }
    if (sheet.rows() == opts.rowsPerSheet) {
      if (Status s = sheet.startSheet(++sheets); !s.ok()) return s;
    }
    if (Status s = sheet.addRow(p); !s.ok()) return s;
  }
  if (Status s = sheet.finishSheet(); !s.ok()) return s;
  if (lxw_error e = workbook_close(wb.release()); e) return libraryError(path.c_str(), e);
  return {};
}

}  // namespace norvu
