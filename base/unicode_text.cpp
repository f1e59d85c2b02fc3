// UTF-8 text helpers for answers of the central library: character-wise cuts and white-space
// trimming that treat every byte outside valid UTF-8 as one character of its own.
#include "base/unicode_text.h"

#include <algorithm>
#include <iterator>

namespace norvu {

size_t runeLen(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  const auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

namespace {

// The Unicode White_Space characters, as UTF-8. All are at most three bytes long.
bool isSpaceSeq(std::string_view seq) {
  if (seq.size() == 1) {
    const char c = seq[0];
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000"};
  return std::find(std::begin(kWide), std::end(kWide), seq) != std::end(kWide);
}

// Size of the white-space character that ends s, or 0. A white-space sequence begins with a
// byte that is never a continuation byte, so a suffix match is a whole character.
size_t trailingSpaceLen(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (isSpaceSeq(s.substr(s.size() - n))) return n;
  }
  return 0;
}

size_t leadingSpaceLen(std::string_view s) {
  if (s.empty()) return 0;
  const size_t n = runeLen(s, 0);
  return n != 0 && isSpaceSeq(s.substr(0, n)) ? n : 0;
}

}  // namespace

std::string_view firstChars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    const size_t len = runeLen(s, i);
    i += len == 0 ? 1 : len;  // an invalid byte counts as one character
  }
  return s.substr(0, i);
}

std::string_view trimUnicodeSpace(std::string_view s) {
  while (size_t n = leadingSpaceLen(s)) s.remove_prefix(n);
  while (size_t n = trailingSpaceLen(s)) s.remove_suffix(n);
  return s;
}

}  // namespace norvu
