#include "records/collected_file.h"

#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace norvu {

namespace {

constexpr size_t kBlock = size_t{4} << 20;
// The shortest line a range job writes: 13 digits and a line feed.
constexpr size_t kTypicalLine = 14;

bool asciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that starts s, or 0.
size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (asciiSpace(b(0))) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  unsigned c1 = b(1), c2 = b(2);
  switch (b(0)) {
    case 0xE1: return c1 == 0x9A && c2 == 0x80 ? 3 : 0;                       // U+1680
    case 0xE2:
      if (c1 == 0x80) return (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
      return c1 == 0x81 && c2 == 0x9F ? 3 : 0;                                // U+205F
    case 0xE3: return c1 == 0x80 && c2 == 0x80 ? 3 : 0;                       // U+3000
    default: return 0;
  }
}

// Length of the white-space character that ends s, or 0.
size_t spaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  if (asciiSpace(static_cast<unsigned char>(s.back()))) return 1;
  if (static_cast<unsigned char>(s.back()) < 0x80) return 0;
  for (size_t n : {size_t{2}, size_t{3}})
    if (s.size() >= n && spaceAtFront(s.substr(s.size() - n)) == n) return n;
  return 0;
}

bool plainAscii(unsigned char c) { return c > ' ' && c < 0x80; }

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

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
    if (n == 0 || !plainAscii(line.front()) || !plainAscii(line.back())) line = trimSpace(line);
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
