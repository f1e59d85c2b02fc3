// UTF-8 text helpers: the one home of the UTF-8 sequence length and of Unicode white-space
// trimming, for the JSON codec, the record files and the answers of the central library.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvu {

// Length of the valid UTF-8 sequence at s[i] (i < s.size()), or 0 when the byte there does not
// start one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
inline size_t runeLen(std::string_view s, size_t i) {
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

// The first n Unicode characters of s (each byte that is not valid UTF-8 counts as one), or all
// of s when it is shorter. Bytes are copied unchanged.
std::string_view firstChars(std::string_view s, size_t n);

// s without leading and trailing Unicode white space (U+00A0 and U+3000 included).
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace norvu
