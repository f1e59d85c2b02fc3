// Mending the end of a line file takes one look at its last bytes, and a read of the unfinished
// line only when there is one: a job start must stay quick however large the products file is.
#include "records/line_tail.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/file_lock.h"
#include "records/product.h"
#include "records/products_reader.h"

namespace norvu {

namespace {

using Offset = int64_t;

// Where the unfinished last line of the file open as fd (`size` bytes long) begins; false when
// the file ends with a line feed, is empty or cannot be read.
bool unfinishedLineStart(int fd, Offset size, Offset& start) {
  constexpr Offset kBlock = 64 * 1024;
  char last;
  if (size <= 0 || !readAt(fd, size - 1, &last, 1) || last == '\n') return false;
  std::string block;
  for (Offset end = size; end > 0; end -= kBlock) {
    const Offset from = end > kBlock ? end - kBlock : 0;
    block.resize(static_cast<size_t>(end - from));
    if (!readAt(fd, from, block.data(), block.size())) return false;
    const size_t lf = block.rfind('\n');
    if (lf != std::string::npos) {
      start = from + static_cast<Offset>(lf) + 1;
      return true;
    }
  }
  start = 0;
  return true;
}

template <class Fix>
void mendTail(const std::string& path, Fix fix) {
  const int fd = openFdForUpdate(path);
  if (fd < 0) return;
  // What looks unfinished may be a record another program is writing right now: leave it be.
  if (!tryLockExclusive(fd, /*holdsShared=*/false)) {
    closeFile(fd);
    return;
  }
  Offset start = 0;
  const Offset size = fileSizeOf(fd);
  if (unfinishedLineStart(fd, size, start)) fix(fd, start, size);
  closeFile(fd);
}

// The barcode of the record on the line that begins at `start`, when it is all ASCII digits.
std::string recordBarcodeAt(const std::string& path, Offset start) {
  auto reader = ProductsReader::open(path, static_cast<int64_t>(start));
  if (!reader) return "";
  (*reader)->stopAtDamage();  // a damaged line gives no barcode, not the next line's
  std::string code;
  if (!(*reader)->nextBarcode(code) || code.empty()) return "";
  for (char c : code)
    if (c < '0' || c > '9') return "";
  return code;
}

// The barcodes of the records on the last `count` lines that have their line feed, oldest first
// (a line that is no record of ours counts but gives none).
std::vector<std::string> lastWholeRecordBarcodes(int fd, Offset size, const std::string& path,
                                                 size_t count) {
  std::vector<std::string> found;
  Offset end = size;  // just after the last line feed
  if (Offset unfinished = 0; unfinishedLineStart(fd, size, unfinished)) end = unfinished;
  for (size_t i = 0; i < count && end > 1; ++i) {
    Offset start = 0;
    if (!unfinishedLineStart(fd, end - 1, start)) break;  // a blank line
    if (std::string code = recordBarcodeAt(path, start); !code.empty())
      found.push_back(std::move(code));
    end = start;
  }
  std::reverse(found.begin(), found.end());
  return found;
}

}  // namespace

// Only a line that begins as the program begins every record is taken for one cut short: a
// record spread over several lines by hand must not lose its last line.
void mendProductsTail(const std::string& path) {
  mendTail(path, [&path](int fd, Offset start, Offset size) {
    constexpr std::string_view kRecordStart = R"({"barcode":")";
    std::string head(static_cast<size_t>(std::min<Offset>(size - start, kRecordStart.size())),
                     '\0');
    if (!readAt(fd, start, head.data(), head.size()) ||
        kRecordStart.substr(0, head.size()) != head) {
      appendAtEnd(fd, "\n", 1);
      return;
    }
    bool cutShort = head.size() < kRecordStart.size();  // cut before its barcode even began
    if (!cutShort) {
      // Read as the loaders read it, streamed, however long a record the service sent.
      // Nothing follows this line, so a record read from it is on it: whole, or glued onto a cut
      // one, which the readers take too and which must stay.
      auto reader = ProductsReader::open(path, static_cast<int64_t>(start));
      Product p;
      cutShort = reader && !(*reader)->next(p);
    }
    if (cutShort) {
      truncateTo(fd, start);
    } else {
      appendAtEnd(fd, "\n", 1);
    }
  });
}

std::vector<std::string> lastRecordBarcodes(const std::string& path, size_t count) {
  const int fd = openFdForUpdate(path);
  if (fd < 0) return {};
  std::vector<std::string> barcodes;
  // Another program appending to the file may be between a record and its collected.txt line.
  if (tryLockExclusive(fd, /*holdsShared=*/false))
    barcodes = lastWholeRecordBarcodes(fd, fileSizeOf(fd), path, count);
  closeFile(fd);
  return barcodes;
}

void mendCollectedTail(const std::string& path) {
  mendTail(path, [](int fd, Offset, Offset) { appendAtEnd(fd, "\n", 1); });
}

}  // namespace norvu
