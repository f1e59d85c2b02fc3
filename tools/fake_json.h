// The fakes' own JSON string writer. The fakes check the program from the outside, so they encode
// with code of their own rather than the program's json/: a fault in the program's encoder then
// shows up as a difference instead of hiding behind the same fault in the fake.
//  - `"` and `\` are escaped, other bytes below 0x20 become \u00XX;
//  - with `repair`, a byte that does not belong to a well-formed UTF-8 character becomes \ufffd
//    (the fakes' request logs carry whatever a client sent, and their readers want valid JSON);
//  - everything else goes out as it is (no HTML-safe escapes: a real service sends none).
// They read requests the way a strict real service would, with simdjson's DOM API and none of the
// program's leniencies (no key folding, no repair): what the program sends must be plain JSON.
#pragma once

#include <string>
#include <string_view>

#include <simdjson.h>

namespace norvu::fake {

// How many bytes the well-formed UTF-8 character at s[i] takes, or 0 when there is none.
inline size_t wellFormedLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  size_t len;
  unsigned cp, min;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

inline void appendPlainJSONString(std::string& out, std::string_view s, bool repair = false) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = repair && c >= 0x80 ? wellFormedLength(s, i) : 1;
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += s[i++];
    } else if (c < 0x20) {
      out += "\\u00";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  out += '"';
}

// Reads the string member `key` (exact spelling) of the JSON object that is the whole of `text`.
// False when the text is not one object or the member is missing or not a string. The parser is
// the caller's, so that a loop over many lines reuses its buffers.
inline bool readStringMember(simdjson::dom::parser& parser, std::string_view text, const char* key,
                             std::string& out) {
  simdjson::dom::element doc;
  if (parser.parse(simdjson::padded_string(text)).get(doc)) return false;
  std::string_view v;
  if (doc[key].get(v)) return false;
  out.assign(v);
  return true;
}

}  // namespace norvu::fake
