// Hexadecimal digits, the one table the encoders share: lower case where a format or a peer
// wants it (JSON \u escapes, MD5 digests, multipart boundaries), upper case in percent escapes.
#pragma once

#include <string>

namespace norvu {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// Appends the byte as two digits taken from `digits`.
inline void appendHex(std::string& out, unsigned char c, const char* digits = kHexLower) {
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 15]);
}

// Appends %XX, the percent escape of one byte (upper-case digits).
inline void appendPercentEscape(std::string& out, unsigned char c) {
  out.push_back('%');
  appendHex(out, c, kHexUpper);
}

// The value of one hex digit of either case, or -1.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace norvu
