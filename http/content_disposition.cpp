// Attachment names (RFC 6266 with RFC 5987's extended value). The plain form stays for a name that
// needs nothing else, so the usual "products.csv" reads exactly as before.
#include "http/content_disposition.h"

#include "base/hex.h"
#include "base/unicode_text.h"

namespace norvu {

namespace {

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A token character of HTTP (RFC 9110 tchar).
bool isTokenChar(unsigned char c) {
  return isAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// A character that RFC 5987's attr-char lets stand unescaped in filename*.
bool isAttrChar(unsigned char c) {
  return isAlnum(c) || std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool allOf(std::string_view s, bool (*pred)(unsigned char)) {
  for (unsigned char c : s)
    if (!pred(c)) return false;
  return !s.empty();
}

// The name with each character that a quoted string cannot carry plainly (non-ASCII, control,
// quote, backslash) replaced by one underscore.
std::string asciiStandIn(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t n = c < 0x80 ? 1 : runeLen(name, i);
    bool plain = n == 1 && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    out.push_back(plain ? char(c) : '_');
    i += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace

std::string attachmentDisposition(std::string_view fileName) {
  if (allOf(fileName, isTokenChar)) return "attachment; filename=" + std::string(fileName);
  std::string out = "attachment; filename=\"" + asciiStandIn(fileName) + "\"";
  bool plainASCII = true;
  for (unsigned char c : fileName) plainASCII = plainASCII && c >= 0x20 && c < 0x7F;
  if (plainASCII) return out;
  out += "; filename*=UTF-8''";
  for (unsigned char c : fileName) {
    if (isAttrChar(c)) {
      out.push_back(char(c));
    } else {
      appendPercentEscape(out, c);
    }
  }
  return out;
}

}  // namespace norvu
