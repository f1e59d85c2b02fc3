// The CSV dialect of the products export, written for spreadsheet programs: comma separated, rows
// ended by a single LF, a field quoted only when it must be (a comma, quote, CR or LF anywhere, a
// leading Unicode white-space character, or the field exactly "\."), quotes doubled inside quotes,
// and everything else written unchanged. Output collects in a buffer that goes to the sink
// whenever it fills and on flush(), so the sink sees few, large writes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace norvu {

class CsvWriter {
 public:
  // Receives the buffered bytes; false when the receiver is gone. The writer does not stop by
  // itself: its caller decides whether to go on.
  using Sink = std::function<bool(std::string_view)>;

  explicit CsvWriter(Sink sink, size_t bufferSize = 4096);
  // One row of `n` fields followed by LF. The buffer goes to the sink once it holds bufferSize
  // bytes or more.
  void writeRow(const std::string_view* fields, size_t n);
  // Hands what is buffered to the sink; true when nothing was left or the sink took it.
  bool flush();

 private:
  // Makes room for `need` more bytes: spills the buffer first when they would not fit, and grows
  // it for a row larger than the buffer itself.
  void reserve(size_t need);

  static constexpr size_t kSlack = 16;  // readable bytes past alloc_, for block-wise scans

  Sink sink_;
  size_t cap_;      // the buffer size the caller asked for: spill at or above it
  size_t alloc_;    // bytes allocated, >= cap_
  size_t len_ = 0;  // bytes buffered
  std::unique_ptr<char[]> buf_;
};

// True when the field has to be enclosed in double quotes.
bool csvFieldNeedsQuotes(std::string_view f);

}  // namespace norvu
