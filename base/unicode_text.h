// UTF-8 text helpers for the answers of the central library.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvu {

// Length of the valid UTF-8 sequence at s[i] (i < s.size()), or 0 when the byte there does not
// start one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t runeLen(std::string_view s, size_t i);

// The first n Unicode characters of s (each byte that is not valid UTF-8 counts as one), or all
// of s when it is shorter. Bytes are copied unchanged.
std::string_view firstChars(std::string_view s, size_t n);

// s without leading and trailing Unicode white space (U+00A0 and U+3000 included).
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace norvu
