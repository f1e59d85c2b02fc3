// The CSV dialect of the products export, written for spreadsheet programs: comma separated, rows
// ended by a single LF, a field quoted only when it must be (a comma, quote, CR or LF anywhere, a
// leading Unicode white-space character, or the field exactly "\."), quotes doubled inside quotes,
// and everything else written unchanged. Output collects in a buffer that goes to the sink
// whenever it fills and on flush(), so the sink sees few, large writes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace norvu {

class CsvWriter {
 public:
  // Receives the buffered bytes; false when the receiver is gone (the writer keeps going quietly,
  // later output is dropped by the sink itself).
  using Sink = std::function<bool(std::string_view)>;

  explicit CsvWriter(Sink sink, size_t bufferSize = 4096);
  // One row of `n` fields followed by LF.
  void writeRow(const std::string_view* fields, size_t n);
  // Hands what is buffered to the sink.
  bool flush();

 private:
  void appendField(std::string_view f);
  void spill();

  Sink sink_;
  size_t cap_;
  std::string buf_;
};

// True when the field has to be enclosed in double quotes.
bool csvFieldNeedsQuotes(std::string_view f);

}  // namespace norvu
