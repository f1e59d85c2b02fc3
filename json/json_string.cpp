/*
 * Decodes or skips a JSON string, starting just after its opening quote and returning the position
 * after the closing one, or nullptr on a fault. Both loops jump to the next quote, backslash or
 * control byte and hand each escape to decodeEscape; decoding also appends the plain run before
 * it. Bounded variants check against the end, while the unbounded one relies on a closing quote
 * being there.
 */
#include "json/json_string.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvu {

namespace {

// Position of the first quote, backslash or control byte at or after p (may lie beyond `end`
// when none is found before it; the caller compares).
template <bool Bounded>
inline const char* findSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  // The unsigned maximum of a byte and 0x1F equals 0x1F only for bytes up to 0x1F: 0x0A hits, 0xE4
  // does not. A signed compare would take bytes from 0x80 up for negative ones.
  const __m128i ctl = _mm_set1_epi8(0x1F);
  for (;;) {
    // Reads 16 bytes even when p is at or near the end, so the text needs that much readable
    // memory behind it.
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(x, ctl), ctl));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    // The lowest set bit is the earliest hit: hits at bytes 3 and 7 give mask 0x88 and p + 3.
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
    if (Bounded && p >= end) return end;
  }
#else
  for (;; p++) {
    if (Bounded && p >= end) return end;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
#endif
}

inline int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Lowers letters only after digits were tested; otherwise control byte 0x10 would become '0'.
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The four hex digits at p, or -1.
inline int32_t hex4(const char* p) {
  int a = hexVal(p[0]), b = hexVal(p[1]), c = hexVal(p[2]), d = hexVal(p[3]);
  // A -1 has its sign bit set, so one bad digit makes the whole OR negative.
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

void appendUtf8(std::string& out, uint32_t cp) {
  char buf[4];
  size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// Decodes the escape at q (q[0] == '\\'); returns the position after it, or nullptr.
template <bool Bounded>
const char* decodeEscape(const char* q, const char* end, std::string& out) {
  if (Bounded && end - q < 2) return nullptr;
  char simple = 0;
  switch (q[1]) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return nullptr;
  }
  if (simple) {
    out.push_back(simple);
    return q + 2;
  }
  // Unbounded callers' text is closed by a quote, which no hex digit matches, so hex4 stops
  // before running past it.
  if (Bounded && end - q < 6) return nullptr;
  int32_t cp = hex4(q + 2);
  if (cp < 0) return nullptr;
  const char* next = q + 6;
  if (cp >= 0xD800 && cp < 0xE000) {
    int32_t lo = -1;
    bool pairFits = !Bounded || end - next >= 6;
    // A malformed second escape leaves lo at -1 and next where it is, so the following round
    // decodes that escape itself and fails there.
    if (cp < 0xDC00 && pairFits && next[0] == '\\' && next[1] == 'u') lo = hex4(next + 2);
    if (lo >= 0xDC00 && lo < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      next += 6;
    } else {
      cp = 0xFFFD;
    }
  }
  appendUtf8(out, static_cast<uint32_t>(cp));
  return next;
}

template <bool Bounded>
const char* unescape(const char* p, const char* end, std::string& out) {
  for (;;) {
    const char* q = findSpecial<Bounded>(p, end);
    if (Bounded && q >= end) return nullptr;
    // Text is appended as it is found, so a later fault leaves the part decoded so far in out.
    out.append(p, q);
    if (*q == '"') return q + 1;
    if (*q != '\\') return nullptr;  // raw control byte
    p = decodeEscape<Bounded>(q, end, out);
    if (!p) return nullptr;
  }
}

template <bool Bounded>
const char* skip(const char* p, const char* end) {
  std::string scratch;  // escapes are rare; their text is dropped
  for (;;) {
    const char* q = findSpecial<Bounded>(p, end);
    if (Bounded && q >= end) return nullptr;
    if (*q == '"') return q + 1;
    if (*q != '\\') return nullptr;  // raw control byte
    p = decodeEscape<Bounded>(q, end, scratch);
    if (!p) return nullptr;
    scratch.clear();
  }
}

}  // namespace

const char* skipJSONString(const char* p, const char* end) { return skip<true>(p, end); }

const char* unescapeJSONString(const char* p, const char* end, std::string& out) {
  return unescape<true>(p, end, out);
}

// The null end is never compared; without an unescaped closing quote or a fault the scan would not
// stop.
const char* unescapeCheckedJSONString(const char* p, std::string& out) {
  return unescape<false>(p, nullptr, out);
}

}  // namespace norvu
