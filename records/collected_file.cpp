#include "records/collected_file.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unicode_text.h"
#include "platform/file.h"

namespace norvu {

namespace {

constexpr size_t kBlock = size_t{4} << 20;
// Below this many bytes a second thread costs more than it saves.
constexpr int64_t kThreadedFrom = int64_t{2 * kBlock};
// Blocks split ahead of the inserting thread.
constexpr size_t kAhead = 3;

bool plainAscii(unsigned char c) { return c > ' ' && c < 0x80; }

// The lines of one block, split: check-digit EAN-13 codes as bodies, any other line as text.
struct Lines {
  std::vector<uint64_t> bodies;
  std::string others;    // each trimmed line followed by a line feed
  uint64_t covered = 0;  // the file offset past the block's last line feed
};

void addLine(std::string_view line, Lines& out) {
  // Lines as the program writes them need no trimming; look closer only at the others.
  if (line.empty() || !plainAscii(line.front()) || !plainAscii(line.back()))
    line = trimUnicodeSpace(line);
  if (line.empty()) return;
  uint64_t body;
  if (ean13Body(line, body)) {
    out.bodies.push_back(body);
  } else {
    out.others.append(line).push_back('\n');
  }
}

// Splits [p, end), which ends with a line feed, into `out`. The usual line (13 digits and a line
// feed) is taken without searching for its end.
void splitLines(const char* p, const char* end, Lines& out) {
  while (p < end) {
    uint64_t body;
    if (end - p >= 14 && p[13] == '\n' && ean13Body(std::string_view(p, 13), body)) {
      out.bodies.push_back(body);
      p += 14;
      continue;
    }
    auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    addLine(std::string_view(p, static_cast<size_t>(lf - p)), out);
    p = lf + 1;
  }
}

// A range job's workers finish codes a few dozen places out of order. Where a block's bodies lie
// thinly spread (a code in tens or hundreds), the bitmaps keep them as sorted arrays, and each code
// out of order costs a search and a shift there; put back in order first by an insertion sort, they
// go in at the arrays' ends. Densely packed bodies go into plain bit sets, where order costs
// nothing, and are left as they are. A block far from any order (a file sorted some other way) is
// left once the sort has done about as much work as a full sort would.
void sortNearlySorted(std::vector<uint64_t>& v) {
  if (v.empty()) return;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  if (*hi - *lo < 16 * v.size()) return;  // dense
  const size_t budget = 32 * v.size();
  size_t moves = 0;
  for (size_t i = 1; i < v.size(); i++) {
    const uint64_t x = v[i];
    size_t j = i;
    while (j > 0 && v[j - 1] > x) {
      v[j] = v[j - 1];
      j--;
    }
    v[j] = x;
    moves += i - j;
    if (moves > budget) return;
  }
}

void insertLines(const Lines& lines, HistorySet& set) {
  set.insertBodies(lines.bodies.data(), lines.bodies.size());
  std::string_view rest = lines.others;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    set.insert(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
}

// Reads the file from `from` block by block and hands each block's lines to `take`, in order;
// the unfinished last line comes last, in a block that covers no more than the one before.
template <typename Take>
void splitFile(int fd, uint64_t from, Take&& take) {
  size_t cap = kBlock;
  std::unique_ptr<char[]> buf(new char[cap]);
  size_t held = 0;  // bytes of an unfinished line at the front of buf
  uint64_t offset = from;
  for (;;) {
    if (held == cap) {  // a line longer than the buffer: make room, every line counts
      std::unique_ptr<char[]> bigger(new char[cap * 2]);
      std::memcpy(bigger.get(), buf.get(), held);
      buf = std::move(bigger);
      cap *= 2;
    }
    const int64_t got = readSome(fd, buf.get() + held, cap - held);
    if (got < 0) return;  // a read error ends the load; the unfinished line is dropped
    Lines& lines = take.next();
    if (got == 0) {
      if (held) addLine(std::string_view(buf.get(), held), lines);  // no line feed needed
      lines.covered = offset;
      take.done(true);
      return;
    }
    const char* start = buf.get();
    const char* end = start + held + got;
    const char* last = end;
    while (last > start && last[-1] != '\n') last--;
    splitLines(start, last, lines);
    sortNearlySorted(lines.bodies);
    offset += static_cast<uint64_t>(last - start);
    lines.covered = offset;
    take.done(false);
    held = static_cast<size_t>(end - last);
    std::memmove(buf.get(), last, held);
  }
}

// Lines handed straight to the set, on the caller's thread.
struct InsertNow {
  HistorySet& set;
  uint64_t& covered;
  Lines lines;
  Lines& next() {
    lines.bodies.clear();
    lines.others.clear();
    return lines;
  }
  void done(bool) {
    insertLines(lines, set);
    covered = lines.covered;
  }
};

// Blocks passed from the splitting thread to the inserting one, at most kAhead waiting; the
// Lines objects go round, so their buffers are allocated once.
class LineQueue {
 public:
  LineQueue() {
    for (size_t i = 0; i < kAhead + 1; i++) free_.push_back(std::make_unique<Lines>());
  }
  // Producer side.
  Lines& next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !free_.empty(); });
    filling_ = std::move(free_.back());
    free_.pop_back();
    filling_->bodies.clear();
    filling_->others.clear();
    return *filling_;
  }
  void done(bool last) {
    {
      std::lock_guard lock(mu_);
      full_.push_back(std::move(filling_));
      ended_ = ended_ || last;
    }
    changed_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  // Consumer side: the next block, or null once the producer has ended.
  std::unique_ptr<Lines> take() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !full_.empty() || ended_; });
    if (full_.empty()) return nullptr;
    std::unique_ptr<Lines> l = std::move(full_.front());
    full_.pop_front();
    return l;
  }
  void giveBack(std::unique_ptr<Lines> l) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(std::move(l));
    }
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Lines>> free_;
  std::deque<std::unique_ptr<Lines>> full_;
  std::unique_ptr<Lines> filling_;
  bool ended_ = false;
};

struct QueueTake {
  LineQueue& q;
  Lines& next() { return q.next(); }
  void done(bool last) { q.done(last); }
};

void readThreaded(int fd, uint64_t from, CollectedRead& out) {
  LineQueue queue;
  std::thread splitter;
  try {
    splitter = std::thread([&] {
      splitFile(fd, from, QueueTake{queue});
      queue.end();
    });
  } catch (const std::system_error&) {  // no thread to be had: all on this one
    splitFile(fd, from, InsertNow{out.set, out.covered, {}});
    return;
  }
  while (std::unique_ptr<Lines> lines = queue.take()) {
    insertLines(*lines, out.set);
    out.covered = lines->covered;
    queue.giveBack(std::move(lines));
  }
  splitter.join();
}

}  // namespace

CollectedRead readCollected(const std::string& path, uint64_t from) {
  CollectedRead out;
  out.from = out.covered = from;
  const int fd = openFdForReading(path);
  if (fd < 0) return out;
  const int64_t size = fileSizeOf(fd);
  if (size >= 0 && static_cast<uint64_t>(size) < from) {
    from = 0;
    out.from = out.covered = 0;
    out.restarted = true;
  }
  if (!seekTo(fd, static_cast<int64_t>(from))) {
    closeFile(fd);
    return out;
  }
  if (size - static_cast<int64_t>(from) >= kThreadedFrom) {
    readThreaded(fd, from, out);
  } else {
    splitFile(fd, from, InsertNow{out.set, out.covered, {}});
  }
  closeFile(fd);
  out.set.compact();
  return out;
}

}  // namespace norvu
