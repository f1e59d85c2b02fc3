// /api/download: the products file of the latest job (or the one `file` names), byte for byte,
// streamed in large blocks so that a file of any size passes through a fixed amount of memory. A
// running job may be appending at the same time; the reply carries the file as far as it had been
// written, a cut last line included.
#include <memory>

#include "api/handlers.h"
#include "http/reply.h"
#include "platform/file.h"

namespace norvu {

namespace {
constexpr size_t kBlock = 256 * 1024;
}

void handleDownload(Collector& c, ResponseWriter& w, const Request& r) {
  auto products = openChosenProducts(c, r, Error{"no output yet", 0, ErrorKind::NotFound});
  if (!products.ok()) return refuseDelivery(w, products.error());
  w.header().set("Content-Type", "application/x-ndjson; charset=utf-8");
  w.header().set("Content-Disposition", chosenDisposition(products->file, ".jsonl"));
  copyToReply(products->fd.get(), w);
}

void copyToReply(int fd, ResponseWriter& w) {
  auto block = std::make_unique<char[]>(kBlock);
  for (;;) {
    const int64_t n = readSome(fd, block.get(), kBlock);
    if (n <= 0) break;
    if (!w.write(std::string_view(block.get(), static_cast<size_t>(n))))
      break;  // the client went away
  }
}

}  // namespace norvu
