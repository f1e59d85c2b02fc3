#include "records/products_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include "json/json_read.h"
#include "json/json_string.h"
#include "platform/file.h"
#include "records/read_ahead.h"

namespace norvu {

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kPad = 64;  // readable slack after the data for the 16-byte string scans
static_assert(kPad >= kJSONScanSlack);
// Files larger than this are read on a thread of their own, kReadAheadBlocks blocks ahead.
constexpr size_t kReadAheadFrom = 2 * kBlock;
constexpr size_t kReadAheadBlocks = 3;

// What precedes field I's value in the program's own line form: {"barcode":" for the first,
// ,"name":" and so on after it.
template <size_t I>
struct CanonPrefix {
  static constexpr std::string_view key = kProductFields[I].key;
  static constexpr auto bytes = [] {
    std::array<char, key.size() + 5> a{};
    size_t n = 0;
    a[n++] = I == 0 ? '{' : ',';
    a[n++] = '"';
    for (char c : key) a[n++] = c;
    for (char c : std::string_view(R"(":")")) a[n++] = c;
    return a;
  }();
  static constexpr std::string_view text{bytes.data(), bytes.size()};
};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

void reset(Product& p) {
  for (const ProductField& f : kProductFields) (p.*f.member).clear();
}

// One member of the program's own line form: its fixed prefix, then the string value.
using Keep = ProductsReader::Keep;

constexpr size_t fieldIndex(std::string_view key) {
  size_t i = 0;
  while (kProductFields[i].key != key) ++i;
  return i;
}

constexpr bool keeps(Keep keep, size_t i) {
  return keep == Keep::All || i == fieldIndex("barcode") ||
         (keep == Keep::BarcodeAndStatus && i == fieldIndex("status"));
}

template <size_t I, Keep K>
inline const char* canonicalMember(const char* p, const char* end, Product& out) {
  constexpr std::string_view prefix = CanonPrefix<I>::text;
  if (static_cast<size_t>(end - p) < prefix.size() ||
      std::memcmp(p, prefix.data(), prefix.size()) != 0)
    return nullptr;
  p += prefix.size();
  if constexpr (!keeps(K, I)) return skipJSONString(p, end);
  std::string& field = out.*kProductFields[I].member;
  field.clear();
  return unescapeJSONString(p, end, field);
}

// Decodes a value in the program's own form starting at p (the members K keeps; the rest are
// still checked). Returns the position after its closing brace, or
// nullptr when the value is not in that form, is cut by `end`, or holds a fault (bad escape, raw
// control byte). UTF-8 validity is the caller's to check.
template <Keep K>
const char* decodeCanonical(const char* p, const char* end, Product& out) {
  bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
    return ((p = canonicalMember<I, K>(p, end, out)) && ...);
  }
  (std::make_index_sequence<kProductFieldCount>{});
  if (!ok || p >= end || *p != '}') return nullptr;
  return p + 1;
}

// The general way: any JSON value text, decoded with the program's reading rules.
bool decodeGeneral(std::string_view text, Product& out) {
  static constexpr auto keys = [] {
    std::array<std::string_view, kProductFieldCount> k{};
    for (int i = 0; i < kProductFieldCount; i++) k[i] = kProductFields[i].key;
    return k;
  }();
  std::string* fields[kProductFieldCount];
  for (int i = 0; i < kProductFieldCount; i++) fields[i] = &(out.*kProductFields[i].member);
  reset(out);
  return decodeStringObjectText(text, StringFields{keys.data(), fields, kProductFieldCount}).ok();
}

}  // namespace

Result<std::unique_ptr<ProductsReader>> ProductsReader::open(const std::string& path,
                                                             int64_t from) {
  int fd = openFdForReading(path);
  if (fd < 0) return sysError("open", path, errno);
  if (from > 0 && !seekTo(fd, from)) {
    const int err = errno;
    closeFile(fd);
    return sysError("seek", path, err);
  }
  return std::unique_ptr<ProductsReader>(new ProductsReader(fd, from));
}

std::unique_ptr<ProductsReader> ProductsReader::adopt(int fd) {
  return std::unique_ptr<ProductsReader>(new ProductsReader(fd, 0));
}

ProductsReader::ProductsReader(int fd, int64_t from) : fd_(fd) {
  const int64_t left = fileSizeOf(fd) - from;
  bool large = left > 0 && static_cast<uint64_t>(left) > kReadAheadFrom;
  if (large) {
    try {
      ahead_ = std::make_unique<ReadAhead>(fd, kBlock, kReadAheadBlocks);
    } catch (const std::exception&) {
      large = false;  // no thread to read ahead with (the system is out of them): read in turn
    }
  }
  cap_ = large ? 2 * kBlock : kBlock;
  buf_.reset(new char[cap_ + kPad]);
  std::memset(buf_.get() + cap_, 0, kPad);
}

ProductsReader::ProductsReader(std::string_view text) {
  cap_ = text.size();
  buf_.reset(new char[cap_ + kPad]);
  std::memcpy(buf_.get(), text.data(), text.size());
  std::memset(buf_.get() + cap_, 0, kPad);
  len_ = text.size();
  eof_ = true;
  validateNew();
}

ProductsReader::~ProductsReader() {
  ahead_.reset();  // its thread reads fd_
  if (fd_ >= 0) closeFile(fd_);
}

// Reads the next block behind what is held (moving the unread rest to the front first). False
// when nothing more comes: end of file or a read error, which ends the stream alike.
bool ProductsReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    lineAt(pos_);  // the line feeds of what is dropped are counted before it goes
    countedTo_ = 0;
    std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    validEnd_ = validEnd_ > pos_ ? validEnd_ - pos_ : 0;
    pos_ = 0;
  }
  // Room for a whole block from the read-ahead, or for anything from read(); a value longer
  // than the buffer makes it grow.
  const size_t room = ahead_ ? kBlock : 1;
  if (cap_ - len_ < room) {
    size_t cap = std::max(cap_ * 2, len_ + room);
    std::unique_ptr<char[]> bigger(new char[cap + kPad]);
    std::memcpy(bigger.get(), buf_.get(), len_);
    std::memset(bigger.get() + cap, 0, kPad);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  const int64_t n = ahead_ ? static_cast<int64_t>(ahead_->next(buf_.get() + len_))
                           : readSome(fd_, buf_.get() + len_, cap_ - len_);
  if (n <= 0) {
    eof_ = true;
    validateNew();
    return false;
  }
  len_ += static_cast<size_t>(n);
  validateNew();
  return true;
}

// Checks the UTF-8 of the newly held lines in one go, up to the last line feed (a line feed is
// never inside a multi-byte sequence) or to the end at end of file. Values in a stretch that
// fails are checked one by one instead.
void ProductsReader::validateNew() {
  size_t from = validEnd_ > pos_ ? validEnd_ : pos_;
  size_t cut = len_;
  if (!eof_) {
    const size_t lf = std::string_view(buf_.get() + from, len_ - from).rfind('\n');
    if (lf == std::string_view::npos) return;
    cut = from + lf + 1;
  }
  if (cut > from && simdjson::validate_utf8(buf_.get() + from, cut - from)) validEnd_ = cut;
}

bool ProductsReader::decodeObject(Product& out, Keep keep) {
  for (;;) {
    const char* start = buf_.get() + pos_;
    const char* end = buf_.get() + len_;
    if (fastPath_) {
      const char* q = keep == Keep::All ? decodeCanonical<Keep::All>(start, end, out)
                      : keep == Keep::Barcode
                          ? decodeCanonical<Keep::Barcode>(start, end, out)
                          : decodeCanonical<Keep::BarcodeAndStatus>(start, end, out);
      if (q) {
        size_t n = static_cast<size_t>(q - start);
        if (pos_ + n <= validEnd_ || simdjson::validate_utf8(start, n)) {
          pos_ += n;
          return true;
        }
        // Invalid UTF-8 inside: the general reader repairs it.
        if (!decodeGeneral(std::string_view(start, n), out)) return false;
        pos_ += n;
        return true;
      }
    }
    std::string_view value;
    const JSONFrame frame = frameJSONValue(std::string_view(start, len_ - pos_), value);
    if (frame == JSONFrame::Bad || frame == JSONFrame::TooDeep)
      return false;  // stop, read no further
    if (frame == JSONFrame::Incomplete) {
      if (eof_) return false;  // the value is cut off for good
      // Read on until the held text has doubled, so a huge value is rescanned only a few times.
      const size_t held = len_ - pos_;
      while (fill() && len_ - pos_ < 2 * held) {
      }
      continue;
    }
    if (!decodeGeneral(value, out)) return false;
    pos_ += value.size();
    return true;
  }
}

bool ProductsReader::next(Product& out) { return advance(out, Keep::All); }

bool ProductsReader::nextBarcode(std::string& barcode) {
  if (!advance(scratch_, Keep::Barcode)) return false;
  barcode.swap(scratch_.Barcode);
  return true;
}

bool ProductsReader::nextBarcodeAndStatus(std::string& barcode, std::string& status) {
  if (!advance(scratch_, Keep::BarcodeAndStatus)) return false;
  barcode.swap(scratch_.Barcode);
  status.swap(scratch_.Status);
  return true;
}

bool ProductsReader::advance(Product& out, Keep keep) {
  while (!done_) {
    for (;;) {
      while (pos_ < len_ && isSpace(buf_[pos_])) pos_++;
      if (pos_ < len_) break;
      if (!fill()) return finish();
    }
    char c = buf_[pos_];
    if (c == '{' && decodeObject(out, keep)) return true;
    if (c == 'n') {
      while (len_ - pos_ < 4 && fill()) {
      }
      if (len_ - pos_ >= 4 && std::memcmp(buf_.get() + pos_, "null", 4) == 0) {
        reset(out);
        pos_ += 4;
        return true;
      }
    }
    // A value that does not decode, is not an object, or is not JSON at all.
    if (!skipDamage_) return finish();
    if (skipDamaged(out)) return true;
  }
  return false;
}

// The line number (from 1) of the byte at buf_[pos]; counts only what it has not counted before,
// so a file of many damaged lines is still read in one pass.
int64_t ProductsReader::lineAt(size_t pos) {
  if (pos > countedTo_) {
    linesCounted_ += std::count(buf_.get() + countedTo_, buf_.get() + pos, '\n');
    countedTo_ = pos;
  }
  return linesCounted_ + 1;
}

// Counts the damaged line that begins at pos_ and moves past its line feed (or to the end of the
// stream). True when a whole record of ours was glued onto its end and is now in `out`.
bool ProductsReader::skipDamaged(Product& out) {
  ++damaged_;
  if (damagedAt_.size() < kNotedDamage) damagedAt_.push_back(lineAt(pos_));
  size_t searched = pos_;
  for (;;) {
    const void* lf = std::memchr(buf_.get() + searched, '\n', len_ - searched);
    if (lf) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - buf_.get());
      const std::string_view line(buf_.get() + pos_, end - pos_);
      pos_ = end + 1;
      return salvageGlued(line, out);
    }
    searched = len_ - pos_;  // fill() moves the unread bytes to the front
    if (!fill()) {
      const std::string_view line(buf_.get() + pos_, len_ - pos_);
      pos_ = len_;
      return salvageGlued(line, out);
    }
  }
}

// Two writers appending to one file when the disk filled for a moment leave a record cut short
// with the next whole record glued on. That record begins as every record of ours begins; taken
// when it decodes and nothing but white space follows it on the line.
bool ProductsReader::salvageGlued(std::string_view line, Product& out) {
  constexpr std::string_view kRecordStart = R"({"barcode":")";
  const size_t at = line.rfind(kRecordStart);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = line.substr(at), value;
  if (frameJSONValue(rest, value) != JSONFrame::Complete) return false;
  for (char c : rest.substr(value.size()))
    if (!isSpace(c)) return false;
  return decodeGeneral(value, out);
}

std::string damagedLinesNote(const std::string& path, const ProductsReader& reader) {
  if (reader.damagedLines() == 0) return "";
  std::string where;
  for (int64_t n : reader.damagedLineNumbers())
    where += (where.empty() ? "" : "、") + std::to_string(n);
  const bool more =
      reader.damagedLines() > static_cast<int64_t>(reader.damagedLineNumbers().size());
  return path + ": 文件中有 " + std::to_string(reader.damagedLines()) + " 行损坏,已跳过(第 " +
         where + (more ? " 行等)" : " 行)");
}

}  // namespace norvu
