// The quoting rules are the ones spreadsheet programs and CSV readers agree on: a field is quoted
// only when leaving it bare would change how it reads back (a separator, quote or line break in
// it), when a reader might trim its leading white space, or when it is "\." (which some database
// loaders take as end of data). Quoted fields keep CR and LF as they are; only quotes are doubled.
//
// This is the inner loop of the export (tens of millions of fields), so a row is written with
// plain copies into a buffer sized for its worst case, and the search for characters that force
// quoting looks at eight bytes at a time.
#include "records/csv_writer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NORVU_CSV_SSE2 1
#endif

namespace norvu {

namespace {

// Bytes that force quoting wherever they stand.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  t[','] = t['"'] = t['\r'] = t['\n'] = true;
  return t;
}();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of v is below 0x2D. Every special byte (0x0A, 0x0D, 0x22, 0x2C) is, and
// letters, digits and multi-byte UTF-8 are not, so the exact test runs only for the few words with
// spaces or punctuation.
inline uint64_t maybeSpecial(uint64_t v) { return (v - kOnes * 0x2D) & ~v & kHighs; }

bool hasSpecial(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (maybeSpecial(v)) {
      for (size_t k = i; k < i + 8; k++) {
        if (kSpecial[static_cast<unsigned char>(p[k])]) return true;
      }
    }
  }
  for (; i < n; i++) {
    if (kSpecial[static_cast<unsigned char>(p[i])]) return true;
  }
  return false;
}

// The multi-byte part of startsWithSpace.
bool startsWithSpaceSlow(std::string_view f) {
  auto b = [&](size_t i) { return i < f.size() ? static_cast<unsigned char>(f[i]) : 0; };
  unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;  // tab, LF, VT, FF, CR, space
  if (c == 0xC2) return b(1) == 0x85 || b(1) == 0xA0;     // U+0085, U+00A0
  if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80;     // U+1680
  if (c == 0xE2) {
    if (b(1) == 0x80) {
      unsigned char d = b(2);
      return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 ||
             d == 0xAF;  // U+2000..200A, 2028, 2029, 202F
    }
    return b(1) == 0x81 && b(2) == 0x9F;  // U+205F
  }
  if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80;  // U+3000
  return false;
}

// True when the non-empty field starts with a character of the Unicode White_Space property (the
// field is valid UTF-8, as decoded from the products file). Printable ASCII and the lead bytes of
// most CJK text settle it at the first byte.
inline bool startsWithSpace(std::string_view f) {
  unsigned char c = static_cast<unsigned char>(f[0]);
  if ((c > ' ' && c < 0x80) || c >= 0xE4 || (c >= 0xC3 && c < 0xE1)) return false;
  return startsWithSpaceSlow(f);
}

// memcpy for the short texts of a record, without a library call for up to 16 bytes.
inline void copyText(char* out, const char* p, size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(out, p, 8);
    std::memcpy(out + n - 8, p + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, p, 4);
    std::memcpy(out + n - 4, p + n - 4, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; i++) out[i] = p[i];
  } else {
    std::memcpy(out, p, n);
  }
}

#ifdef NORVU_CSV_SSE2
// Looks at a row written bare at p[0..n): true when it holds exactly `commas` commas (the
// separators) and no quote, CR or LF, so that no field in it contains one. Reads whole 16-byte
// blocks; the buffer has room for the block past the end, and the bits beyond n are dropped.
bool bareRowIsClean(const char* p, size_t n, size_t commas) {
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  size_t seen = 0;
  for (size_t i = 0; i < n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned keep = n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1;
    unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, quote), _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)))));
    if (bad & keep) return false;
    for (unsigned c = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))) & keep; c;
         c &= c - 1) {
      seen++;
    }
  }
  return seen == commas;
}
#endif

// Writes the field at `out`, quoted if need be; returns the end of what was written. Room for
// 2 * size + 2 bytes must be there.
char* putField(char* out, std::string_view f) {
  if (!csvFieldNeedsQuotes(f)) {
    copyText(out, f.data(), f.size());
    return out + f.size();
  }
  *out++ = '"';
  for (char c : f) {
    *out++ = c;
    if (c == '"') *out++ = '"';
  }
  *out++ = '"';
  return out;
}

}  // namespace

bool csvFieldNeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f.size() == 2 && f[0] == '\\' && f[1] == '.') return true;
  return hasSpecial(f.data(), f.size()) || startsWithSpace(f);
}

CsvWriter::CsvWriter(Sink sink, size_t bufferSize)
    : sink_(std::move(sink)),
      cap_(bufferSize),
      alloc_(bufferSize + 4096),
      buf_(new char[alloc_ + kSlack]()) {}

void CsvWriter::writeRow(const std::string_view* fields, size_t n) {
  size_t need = n + 1;  // separators and the row end
  for (size_t i = 0; i < n; i++) need += 2 * fields[i].size() + 2;
  reserve(need);
  char* start = buf_.get() + len_;
  char* out = start;
#ifdef NORVU_CSV_SSE2
  // Nearly every row needs no quotes at all: write it bare, then check the whole row at once.
  // Leading white space and "\." are decided per field from its first bytes.
  bool bare = true;
  for (size_t i = 0; i < n; i++) {
    std::string_view f = fields[i];
    if (i > 0) *out++ = ',';
    copyText(out, f.data(), f.size());
    out += f.size();
    if (!f.empty() && (startsWithSpace(f) || (f.size() == 2 && f[0] == '\\' && f[1] == '.')))
      bare = false;
  }
  if (!bare || !bareRowIsClean(start, static_cast<size_t>(out - start), n ? n - 1 : 0)) {
    out = start;
#endif
    for (size_t i = 0; i < n; i++) {
      if (i > 0) *out++ = ',';
      out = putField(out, fields[i]);
    }
#ifdef NORVU_CSV_SSE2
  }
#endif
  *out++ = '\n';
  len_ = static_cast<size_t>(out - buf_.get());
  if (len_ >= cap_) flush();
}

bool CsvWriter::flush() {
  if (len_ == 0) return true;
  bool ok = sink_(std::string_view(buf_.get(), len_));
  len_ = 0;
  return ok;
}

void CsvWriter::reserve(size_t need) {
  if (len_ + need <= alloc_) return;
  flush();
  if (need > alloc_) {
    alloc_ = need;
    buf_.reset(new char[alloc_ + kSlack]());
  }
}

}  // namespace norvu
