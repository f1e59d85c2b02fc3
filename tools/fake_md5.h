// The fake central library's own MD5 (RFC 1321), written out here rather than taken from the
// program: the fake checks the program's signatures, and a fault in the program's digest must
// show as a refused lookup instead of being repeated on both sides.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvu::fake {

// The digest of `data` as 32 lower-case hexadecimal characters.
inline std::string md5Hex(std::string_view data) {
  static const auto sines = [] {
    struct Table {
      uint32_t k[64];
    } t{};
    for (int i = 0; i < 64; i++)
      t.k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    return t;
  }();
  static constexpr int kShift[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  std::string msg(data);
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  for (int i = 0; i < 8; i++) msg.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));

  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t at = 0; at < msg.size(); at += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) {
      m[i] = 0;
      for (int b = 3; b >= 0; b--)
        m[i] = (m[i] << 8) | static_cast<unsigned char>(msg[at + 4 * i + b]);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; i++) {
      uint32_t f;
      int g;
      switch (i / 16) {
        case 0:
          f = (b & c) | (~b & d), g = i;
          break;
        case 1:
          f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d, g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d), g = (7 * i) % 16;
          break;
      }
      f += a + sines.k[i] + m[g];
      const int s = kShift[i / 16][i % 4];
      a = d;
      d = c;
      c = b;
      b += (f << s) | (f >> (32 - s));
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint32_t word : h)
    for (int i = 0; i < 4; i++) {
      const unsigned byte = (word >> (8 * i)) & 0xFF;
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  return out;
}

}  // namespace norvu::fake
