#include "records/collected_file.h"

#include "base/unicode_text.h"
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace norvu {

namespace {

constexpr size_t kBlock = size_t{4} << 20;
// The shortest line a range job writes: 13 digits and a line feed.
constexpr size_t kTypicalLine = 14;

bool plainAscii(unsigned char c) { return c > ' ' && c < 0x80; }

}  // namespace

HistorySet::Batch readCollected(const std::string& path) {
  HistorySet::Batch batch;
  int fd = openFdForReading(path);
  if (fd < 0) return batch;
  if (const int64_t size = fileSizeOf(fd); size > 0)
    batch.reserve(static_cast<size_t>(size) / kTypicalLine + 16);

  size_t cap = kBlock;
  std::unique_ptr<char[]> buf(new char[cap]);
  size_t held = 0;  // bytes of an unfinished line at the front of buf
  auto addLine = [&](const char* p, size_t n) {
    std::string_view line(p, n);
    // Lines as the program writes them need no trimming; look closer only at the others.
    if (n == 0 || !plainAscii(line.front()) || !plainAscii(line.back()))
      line = trimUnicodeSpace(line);
    if (!line.empty()) batch.add(line);
  };
  for (;;) {
    if (held == cap) {  // a line longer than the buffer: make room, every line counts
      std::unique_ptr<char[]> bigger(new char[cap * 2]);
      std::memcpy(bigger.get(), buf.get(), held);
      buf = std::move(bigger);
      cap *= 2;
    }
    const int64_t got = readSome(fd, buf.get() + held, cap - held);
    if (got < 0) break;  // a read error ends the load; the unfinished line is dropped
    if (got == 0) {
      if (held) addLine(buf.get(), held);  // the last line needs no line feed
      break;
    }
    const char* p = buf.get();
    const char* end = p + held + got;
    for (;;) {
      auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!lf) break;
      addLine(p, static_cast<size_t>(lf - p));
      p = lf + 1;
    }
    held = static_cast<size_t>(end - p);
    std::memmove(buf.get(), p, held);
  }
  closeFile(fd);
  batch.prepare();
  return batch;
}

}  // namespace norvu
