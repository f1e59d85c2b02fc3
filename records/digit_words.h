// Eight ASCII digits taken as one 64-bit word and checked, weighed and turned into their number in
// a handful of multiplications instead of a loop per digit: the history loader meets a hundred
// million 13-digit lines at start-up, and a loop per digit was most of its time. The words are
// read little-endian (the first character in the lowest byte), which is what both systems the
// program is built for are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace norvu::digit_words {

static_assert(std::endian::native == std::endian::little, "the digit words read bytes little-endian");

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// True when every byte of `w` that `mask` selects (0xFF bytes) is an ASCII digit: its high
// nibble is 3 and adding 6 does not carry into it. A carry out of a byte happens only for a byte
// above 0xF9, whose own high nibble already fails.
inline bool allDigits(uint64_t w, uint64_t mask) {
  const uint64_t high = mask & 0xF0F0F0F0F0F0F0F0;
  const uint64_t plus6 = (w & mask) + (mask & 0x0606060606060606);
  return ((w & high) | (plus6 & high) >> 4) == (mask & 0x3333333333333333);
}

// The number eight digit values (0-9, one a byte, the first one lowest) spell.
inline uint64_t valueOf8(uint64_t w) {
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FF;    // pairs
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFF;  // quads
  return (w * 10000 + (w >> 32)) & 0xFFFFFFFF;     // all eight
}

// The number the four digit values in the low four bytes spell.
inline uint64_t valueOf4(uint64_t w) {
  w = (w * 10 + (w >> 8)) & 0x00FF00FF;
  return (w * 100 + (w >> 16)) & 0xFFFF;
}

constexpr uint64_t kZeros = 0x3030303030303030;
constexpr uint64_t kFiveBytes = 0xFFFFFFFFFF;

// `lo8`: the first eight characters of a 13-character text; `hi5`: the last five in its low five
// bytes. True, with the first twelve digits' number in `body`, when all thirteen are digits and
// the last is the EAN-13 check digit of the others (weights 1, 3, 1, 3, ... from the first; the
// weight-3 digits are the odd bytes of both words, since the second starts at an even place).
inline bool ean13Words(uint64_t lo8, uint64_t hi5, uint64_t& body) {
  if (!allDigits(lo8, ~uint64_t{0}) || !allDigits(hi5, kFiveBytes)) return false;
  const uint64_t a = lo8 - kZeros;
  const uint64_t b = (hi5 & kFiveBytes) - (kZeros & kFiveBytes);
  // Each byte stays below 55 and the whole sum below 226, so one multiplication adds the bytes.
  const uint64_t weighed = a + 2 * (a & 0xFF00FF00FF00FF00) + b + 2 * (b & 0xFF00FF00);
  if (((weighed * 0x0101010101010101) >> 56) % 10 != 0) return false;
  body = valueOf8(a) * 10000 + valueOf4(b);
  return true;
}

// The line at p: 13 digits with the right check digit and a line feed; 16 bytes at p must be
// readable (the two after the line feed are not looked at).
inline bool ean13Line(const char* p, uint64_t& body) {
  const uint64_t hi = load8(p + 8);
  return (hi >> 40 & 0xFF) == '\n' && ean13Words(load8(p), hi, body);
}

}  // namespace norvu::digit_words
