// Mending the end of the products file on arbitrary contents: afterwards the file ends on a whole
// line (or is empty), it is the old contents cut back to a line start or given one line feed, and
// the readers get every record they got before.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/line_tail.h"
#include "records/product.h"
#include "records/products_reader.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "line_tail_fuzz: %s\n", what);
  std::abort();
}

const std::string& scratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/line_tail_fuzz_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

size_t recordCount(std::string_view text) {
  norvu::ProductsReader reader(text);
  norvu::Product p;
  size_t n = 0;
  while (reader.next(p)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(before.data(), 1, before.size(), f);
  std::fclose(f);
  norvu::mendProductsTail(scratchFile());
  std::string after;
  f = std::fopen(scratchFile().c_str(), "rb");
  if (!f) return 0;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) after.append(buf, n);
  std::fclose(f);

  check(after.empty() || after.back() == '\n', "the file does not end on a whole line");
  const bool cut = after.size() <= before.size() && before.compare(0, after.size(), after) == 0 &&
                   (after.empty() || before[after.size() - 1] == '\n');
  check(cut || after == before + "\n" || after == before, "more changed than the last line");
  check(recordCount(after) >= recordCount(before), "a readable record was lost");
  return 0;
}
