#include "records/collected_file.h"

#include "base/unicode_text.h"
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace norvu {

namespace {

constexpr size_t kBlock = size_t{4} << 20;
// The bytes a job start reads at a time from what other copies appended: their inserts take the
// collector's lock, which status polls wait for, so a block's worth is kept short.
constexpr size_t kTailBlock = size_t{256} << 10;
// The shortest line a range job writes: 13 digits and a line feed.
constexpr size_t kTypicalLine = 14;

bool plainAscii(unsigned char c) { return c > ' ' && c < 0x80; }

// A line's barcode, "" for a blank line.
std::string_view barcodeOf(std::string_view line) {
  // Lines as the program writes them need no trimming; look closer only at the others.
  if (line.empty() || !plainAscii(line.front()) || !plainAscii(line.back()))
    line = trimUnicodeSpace(line);
  return line;
}

// Reads the descriptor from where it stands to its end, handing the barcodes of each block's
// lines to `take` (an unfinished last line too, at the end), and returns the bytes read up to and
// including the last line feed. A read error ends the reading there, dropping the unfinished line.
template <typename Take>
int64_t readLines(int fd, size_t cap, Take&& take) {
  std::unique_ptr<char[]> buf(new char[cap]);
  std::vector<std::string_view> lines;
  size_t held = 0;  // bytes of an unfinished line at the front of buf
  int64_t whole = 0;
  for (;;) {
    if (held == cap) {  // a line longer than the buffer: make room, every line counts
      std::unique_ptr<char[]> bigger(new char[cap * 2]);
      std::memcpy(bigger.get(), buf.get(), held);
      buf = std::move(bigger);
      cap *= 2;
    }
    const int64_t got = readSome(fd, buf.get() + held, cap - held);
    if (got < 0) break;
    lines.clear();
    if (got == 0) {
      if (held) lines.push_back(barcodeOf({buf.get(), held}));  // needs no line feed
      take(lines);
      break;
    }
    const char* p = buf.get();
    const char* end = p + held + got;
    for (;;) {
      auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!lf) break;
      lines.push_back(barcodeOf({p, static_cast<size_t>(lf - p)}));
      whole += lf + 1 - p;
      p = lf + 1;
    }
    take(lines);
    held = static_cast<size_t>(end - p);
    std::memmove(buf.get(), p, held);
  }
  return whole;
}

}  // namespace

HistorySet::Batch readCollected(const std::string& path, int64_t* endOfLines) {
  HistorySet::Batch batch;
  if (endOfLines) *endOfLines = 0;
  int fd = openFdForReading(path);
  if (fd < 0) return batch;
  if (const int64_t size = fileSizeOf(fd); size > 0)
    batch.reserve(static_cast<size_t>(size) / kTypicalLine + 16);
  const int64_t whole = readLines(fd, kBlock, [&](const std::vector<std::string_view>& lines) {
    for (std::string_view line : lines)
      if (!line.empty()) batch.add(line);
  });
  if (endOfLines) *endOfLines = whole;
  closeFile(fd);
  batch.prepare();
  return batch;
}

int64_t insertCollectedFrom(const std::string& path, int64_t offset, HistorySet& set, Mutex& mu) {
  int fd = openFdForReading(path);
  if (fd < 0) return offset;
  const int64_t size = fileSizeOf(fd);
  if (size >= 0 && size < offset) offset = 0;  // cut back or made anew: all of it is new
  if (!seekTo(fd, offset)) {
    closeFile(fd);
    return offset;
  }
  const int64_t whole = readLines(fd, kTailBlock, [&](const std::vector<std::string_view>& lines) {
    MutexLock lock(&mu);
    for (std::string_view line : lines)
      if (!line.empty()) set.insert(line);
  });
  closeFile(fd);
  return offset + whole;
}

}  // namespace norvu
