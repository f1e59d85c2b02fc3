// A long collected.txt is read as two halves at once, each on its own thread into a set of its
// own, and the upper half's set then joins the lower's. Each thread reads its half in blocks and
// puts each block's codes into its set before reading on, so both cores parse and insert all the
// time, and what a thread holds beside its set is one block.
#include "records/collected_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/unicode_text.h"
#include "platform/file.h"
#include "records/digit_words.h"

namespace norvu {

namespace {

constexpr size_t kBlock = size_t{4} << 20;
// Below this many bytes a second thread costs more than it saves.
constexpr int64_t kThreadedFrom = int64_t{2 * kBlock};
// The line test reads 16 bytes wherever a line starts; the buffer has this many spare at its end.
constexpr size_t kPad = 16;
// No line is this close to the start of a half: the split looks this far for a line feed first.
constexpr size_t kSplitLook = 64 << 10;

bool plainAscii(unsigned char c) { return c > ' ' && c < 0x80; }

// The lines of one block, split: check-digit EAN-13 codes as bodies, any other line as text.
struct Lines {
  // Room for one body every 14 bytes of the buffer; left unset (a short read touches little).
  std::unique_ptr<uint64_t[]> bodies;
  size_t count = 0;  // bodies in use
  std::string others;  // each trimmed line followed by a line feed
};

void addLine(std::string_view line, Lines& out) {
  // Lines as the program writes them need no trimming; look closer only at the others.
  if (line.empty() || !plainAscii(line.front()) || !plainAscii(line.back()))
    line = trimUnicodeSpace(line);
  if (line.empty()) return;
  uint64_t body;
  if (ean13Body(line, body)) {
    out.bodies[out.count++] = body;
  } else {
    out.others.append(line).push_back('\n');
  }
}

// Splits [p, end), which ends with a line feed and has kPad readable bytes after it, into `out`,
// whose bodies have room for every 14-byte line. The usual line (13 digits and a line feed) is
// taken without searching for its end: should the line end earlier, its line feed is among the
// first 13 bytes, which then are not all digits.
void splitLines(const char* p, const char* end, Lines& out) {
  uint64_t* bodies = out.bodies.get();
  size_t n = out.count;
  while (p < end) {
    if (digit_words::ean13Line(p, bodies[n])) {
      n++;
      p += 14;
      continue;
    }
    auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    out.count = n;
    addLine(std::string_view(p, static_cast<size_t>(lf - p)), out);
    n = out.count;
    p = lf + 1;
  }
  out.count = n;
}

// A range job's workers finish codes a few dozen places out of order, and a late one now and then.
// The bitmaps take codes fastest in order: thinly spread bodies (a code in tens or hundreds) are
// kept as sorted arrays, where each code out of order costs a search and a shift, and consecutive
// ones best as whole intervals. So a block's bodies are first marked in a bit window over the
// stretch from its first to its last code (the block's codes as one sort by counting, duplicates
// gone), then read back in order: stretches of consecutive bodies go in as intervals, the others
// one by one at the arrays' ends. Codes outside the window (the late ones) go in as they are, and
// so does a block whose codes lie too far apart for a window (a file sorted some other way).
class BlockInserter {
 public:
  explicit BlockInserter(HistorySet& set) : set_(set) {}

  void insert(const uint64_t* v, size_t n) {
    if (n == 0) return;
    const uint64_t lo = std::min(v[0], v[n - 1]), hi = std::max(v[0], v[n - 1]);
    if (hi - lo > kMaxSpanPerCode * n) {
      set_.insertBodies(v, n);
      return;
    }
    const uint64_t margin = (hi - lo) / 8 + 64;
    base_ = (lo > margin ? lo - margin : 0) & ~uint64_t{63};
    const size_t words = static_cast<size_t>((hi + margin - base_) / 64 + 1);
    if (window_.size() < words) window_.resize(words);
    mark(v, n, words);
    readBack(words);
    set_.insertBodies(outside_.data(), outside_.size());
    outside_.clear();
  }

 private:
  // Wider than this many values a code, the window costs more to sweep than it saves.
  static constexpr uint64_t kMaxSpanPerCode = 128;
  // Consecutive bodies from this many on go in as one interval.
  static constexpr uint64_t kMinRange = 8;

  void mark(const uint64_t* v, size_t n, size_t words) {
    const uint64_t bits = uint64_t{words} * 64;
    for (size_t i = 0; i < n; i++) {
      const uint64_t at = v[i] - base_;
      if (at < bits) {
        window_[at / 64] |= uint64_t{1} << (at % 64);
      } else {
        outside_.push_back(v[i]);
      }
    }
  }

  // Sweeps the window in order, leaving it all zero for the next block.
  void readBack(size_t words) {
    for (size_t i = 0; i < words; i++) {
      uint64_t w = window_[i];
      if (w == 0) continue;
      window_[i] = 0;
      const uint64_t at = base_ + uint64_t{i} * 64;
      if (w == ~uint64_t{0}) {
        addRun(at, 64);
        continue;
      }
      while (w) {
        const int from = std::countr_zero(w);
        const int len = std::countr_one(w >> from);
        addRun(at + static_cast<uint64_t>(from), static_cast<uint64_t>(len));
        w = from + len == 64 ? 0 : w & (~uint64_t{0} << (from + len));
      }
    }
    flushRun();
    set_.insertBodies(loose_.data(), loose_.size());
    loose_.clear();
  }

  void addRun(uint64_t start, uint64_t len) {
    if (runLen_ && start == runStart_ + runLen_) {
      runLen_ += len;
      return;
    }
    flushRun();
    runStart_ = start;
    runLen_ = len;
  }

  void flushRun() {
    if (runLen_ >= kMinRange) {
      set_.insertBodyRange(runStart_, runStart_ + runLen_ - 1);
    } else {
      for (uint64_t i = 0; i < runLen_; i++) loose_.push_back(runStart_ + i);
    }
    runLen_ = 0;
  }

  HistorySet& set_;
  std::vector<uint64_t> window_;   // one bit a body from base_; all zero between blocks
  uint64_t base_ = 0;
  uint64_t runStart_ = 0, runLen_ = 0;  // the stretch being read back
  std::vector<uint64_t> loose_;    // bodies read back outside long stretches, in order
  std::vector<uint64_t> outside_;  // bodies outside the window
};

void insertLines(Lines& lines, BlockInserter& bodies, HistorySet& set) {
  bodies.insert(lines.bodies.get(), lines.count);
  std::string_view rest = lines.others;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    set.insert(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
  lines.count = 0;
  lines.others.clear();
}

// How a span of the file was read.
struct SpanRead {
  uint64_t covered = 0;  // the offset past the last line feed read
  bool whole = false;    // the span was read to its end (no read error)
};

// Reads the lines of the file from `from` (where the descriptor stands) into `set`, block by
// block, up to `end` (the start of a line) or, without one, to the file's end, where an
// unfinished last line counts too.
SpanRead readSpan(int fd, uint64_t from, std::optional<uint64_t> end, HistorySet& set) {
  size_t cap = kBlock;
  // Not filled with zeros: a start with a snapshot reads a few bytes into it, and the pages it
  // never touches cost nothing.
  std::unique_ptr<char[]> buf(new char[cap + kPad]);
  Lines lines;
  lines.bodies.reset(new uint64_t[cap / 14 + 1]);
  BlockInserter inserter(set);
  size_t held = 0;  // bytes of an unfinished line at the front of buf
  SpanRead r{from, false};
  uint64_t offset = from;  // of the byte after what buf holds
  for (;;) {
    if (held == cap) {  // a line longer than the buffer: make room, every line counts
      std::unique_ptr<char[]> bigger(new char[cap * 2 + kPad]);
      std::memcpy(bigger.get(), buf.get(), held);
      buf = std::move(bigger);
      cap *= 2;
      lines.bodies.reset(new uint64_t[cap / 14 + 1]);
    }
    size_t want = cap - held;
    if (end) want = static_cast<size_t>(std::min<uint64_t>(want, *end - offset));
    const int64_t got = want ? readSome(fd, buf.get() + held, want) : 0;
    if (got < 0) return r;  // a read error ends the span; the unfinished line is dropped
    if (got == 0) {
      if (held) addLine(std::string_view(buf.get(), held), lines);  // no line feed needed
      insertLines(lines, inserter, set);
      r.whole = true;
      return r;
    }
    offset += static_cast<uint64_t>(got);
    std::memset(buf.get() + held + got, 0, kPad);  // the line test's look past the last line feed
    const char* start = buf.get();
    const char* last = start + held + got;
    while (last > start && last[-1] != '\n') last--;
    splitLines(start, last, lines);
    insertLines(lines, inserter, set);
    held = static_cast<size_t>(start + held + got - last);
    r.covered = offset - held;
    std::memmove(buf.get(), last, held);
  }
}

// The start of the first line that begins at `mid` or after it (mid > 0): past the first line
// feed at mid - 1 or later. Nothing when there is none near, or the bytes cannot be read.
std::optional<uint64_t> lineStartFrom(int fd, uint64_t mid, uint64_t size) {
  const uint64_t at = mid - 1;
  if (at >= size) return std::nullopt;
  std::vector<char> look(static_cast<size_t>(std::min<uint64_t>(kSplitLook, size - at)));
  if (!readAt(fd, static_cast<int64_t>(at), look.data(), look.size())) return std::nullopt;
  auto* lf = static_cast<const char*>(std::memchr(look.data(), '\n', look.size()));
  if (!lf) return std::nullopt;
  return at + static_cast<uint64_t>(lf - look.data()) + 1;
}

// The upper half, from `split` to the file's end, on a descriptor of its own.
struct UpperHalf {
  HistorySet set;
  SpanRead read;
  bool opened = false;
};

void readUpper(const std::string& path, FileIdentity file, uint64_t split, UpperHalf& out) {
  UniqueFd fd(openFdForReading(path));
  // The same file, not one put in its place since: otherwise the caller reads on by itself.
  if (fd.get() < 0 || identityOf(fd.get()) != file || !seekTo(fd.get(), static_cast<int64_t>(split)))
    return;
  out.opened = true;
  out.read = readSpan(fd.get(), split, std::nullopt, out.set);
}

// Both halves at once; false, with nothing read, when no second thread could be had.
bool readHalves(const std::string& path, int fd, uint64_t from, uint64_t split, CollectedRead& out) {
  UpperHalf upper;
  std::thread thread;
  try {
    thread = std::thread(readUpper, std::cref(path), identityOf(fd), split, std::ref(upper));
  } catch (const std::system_error&) {
    return false;
  }
  SpanRead lower = readSpan(fd, from, split, out.set);
  thread.join();
  out.covered = lower.covered;
  // A read error, or a file cut back under the read: what lies past the covered offset is read
  // again by the next read on from it.
  if (!lower.whole || lower.covered != split) return true;
  if (!upper.opened) {
    out.covered = readSpan(fd, split, std::nullopt, out.set).covered;
    return true;
  }
  out.set.merge(std::move(upper.set));
  out.covered = upper.read.covered;
  return true;
}

}  // namespace

CollectedRead readCollected(const std::string& path, uint64_t from) {
  CollectedRead out;
  out.from = out.covered = from;
  UniqueFd fd(openFdForReading(path));
  if (fd.get() < 0) return out;
  const int64_t size = fileSizeOf(fd.get());
  if (size >= 0 && static_cast<uint64_t>(size) < from) {
    from = 0;
    out.from = out.covered = 0;
    out.restarted = true;
  }
  std::optional<uint64_t> split;
  if (size - static_cast<int64_t>(from) >= kThreadedFrom) {
    const uint64_t usize = static_cast<uint64_t>(size);
    split = lineStartFrom(fd.get(), from + (usize - from) / 2, usize);
  }
  // Only now: on Windows the look for the split moves the descriptor's position too.
  if (!seekTo(fd.get(), static_cast<int64_t>(from))) return out;
  if (!split || !readHalves(path, fd.get(), from, *split, out))
    out.covered = readSpan(fd.get(), from, std::nullopt, out.set).covered;
  out.set.compact();
  return out;
}

}  // namespace norvu
