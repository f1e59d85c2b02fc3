// /api/download: the products file of the latest job (or the one `file` names), byte for byte,
// streamed in large blocks so that a file of any size passes through a fixed amount of memory. A
// running job may be appending at the same time; the reply carries the file as far as it had been
// written, a cut last line included.
#include <memory>

#include "api/handlers.h"
#include "http/reply.h"
#include "platform/read_file.h"

namespace norvu {

namespace {
constexpr size_t kBlock = 256 * 1024;
}

void handleDownload(Collector& c, ResponseWriter& w, const Request& r) {
  auto chosen = chooseProductsFile(c, r);
  if (!chosen.ok()) {
    plainError(w, chosenFileStatus(chosen.error()), chosen.error().message);
    return;
  }
  const std::string& path = chosen->path;
  if (path.empty()) {
    plainError(w, 404, "no output yet");
    return;
  }
  auto file = openForReading(path);
  if (!file.ok()) {
    plainError(w, 404, file.error().message);
    return;
  }
  w.header().set("Content-Type", "application/x-ndjson; charset=utf-8");
  w.header().set("Content-Disposition", chosenDisposition(*chosen, ".jsonl"));
  copyToReply(file->get(), w);
}

void copyToReply(std::FILE* file, ResponseWriter& w) {
  auto block = std::make_unique<char[]>(kBlock);
  for (;;) {
    size_t n = std::fread(block.get(), 1, kBlock, file);
    if (n == 0) break;
    if (!w.write(std::string_view(block.get(), n))) break;  // the client went away
  }
}

}  // namespace norvu
