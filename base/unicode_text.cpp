// UTF-8 text helpers for answers of the central library: character-wise cuts and white-space
// trimming that treat every byte outside valid UTF-8 as one character of its own.
#include "base/unicode_text.h"

#include <algorithm>
#include <iterator>

namespace norvu {

namespace {

// The Unicode White_Space characters, as UTF-8. All are at most three bytes long.
bool isSpaceSeq(std::string_view seq) {
  if (seq.size() == 1) {
    const char c = seq[0];
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                               "\u2029", "\u202F", "\u205F", "\u3000"};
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
