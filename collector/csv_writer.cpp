// The quoting rules are the ones spreadsheet programs and CSV readers agree on: a field is quoted
// only when leaving it bare would change how it reads back (a separator, quote or line break in
// it), when a reader might trim its leading white space, or when it is "\." (which some database
// loaders take as end of data). Quoted fields keep CR and LF as they are; only quotes are doubled.
#include "collector/csv_writer.h"

#include <array>
#include <cstring>
#include <utility>

namespace norvu {

namespace {

// Bytes that force quoting wherever they stand.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  t[','] = t['"'] = t['\r'] = t['\n'] = true;
  return t;
}();

// True when the field starts with a character of the Unicode White_Space property (the field is
// valid UTF-8, as decoded from the products file).
bool startsWithSpace(std::string_view f) {
  auto b = [&](size_t i) { return i < f.size() ? static_cast<unsigned char>(f[i]) : 0; };
  unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;  // tab, LF, VT, FF, CR, space
  if (c == 0xC2) return b(1) == 0x85 || b(1) == 0xA0;     // U+0085, U+00A0
  if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80;     // U+1680
  if (c == 0xE2) {
    if (b(1) == 0x80) {
      unsigned char d = b(2);
      return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF;  // U+2000..200A, 2028, 2029, 202F
    }
    return b(1) == 0x81 && b(2) == 0x9F;  // U+205F
  }
  if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80;  // U+3000
  return false;
}

}  // namespace

bool csvFieldNeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  for (unsigned char c : f) {
    if (kSpecial[c]) return true;
  }
  return startsWithSpace(f);
}

CsvWriter::CsvWriter(Sink sink, size_t bufferSize) : sink_(std::move(sink)), cap_(bufferSize) {
  buf_.reserve(cap_ + 1024);
}

void CsvWriter::writeRow(const std::string_view* fields, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (i > 0) buf_.push_back(',');
    appendField(fields[i]);
  }
  buf_.push_back('\n');
  if (buf_.size() >= cap_) spill();
}

bool CsvWriter::flush() {
  bool ok = buf_.empty() || sink_(buf_);
  buf_.clear();
  return ok;
}

void CsvWriter::appendField(std::string_view f) {
  if (!csvFieldNeedsQuotes(f)) {
    buf_.append(f);
    return;
  }
  buf_.push_back('"');
  for (size_t q; (q = f.find('"')) != std::string_view::npos; f.remove_prefix(q + 1)) {
    buf_.append(f.data(), q + 1);
    buf_.push_back('"');
  }
  buf_.append(f);
  buf_.push_back('"');
}

void CsvWriter::spill() {
  sink_(buf_);
  buf_.clear();
}

}  // namespace norvu
