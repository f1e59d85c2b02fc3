// Request targets. Only the path is decoded: the query stays raw because its own decoding rules
// ('+' as space) belong to whoever reads it. "%2F" decodes to '/' in the path, which the route
// table then sees as a separator; nothing here gives encoded slashes a meaning of their own.
#include "http/request_target.h"

#include "base/hex.h"

namespace norvu {

namespace {

bool percentDecode(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of "scheme://authority" at the start of an absolute-form target, or 0 when it is none.
size_t absolutePrefix(std::string_view t) {
  size_t i = 0;
  if (t.empty() || !isAlpha(t[0])) return 0;
  while (i < t.size() && (isAlpha(t[i]) || (t[i] >= '0' && t[i] <= '9') || t[i] == '+' ||
                          t[i] == '-' || t[i] == '.'))
    ++i;
  if (t.substr(i, 3) != "://") return 0;
  i += 3;
  while (i < t.size() && t[i] != '/' && t[i] != '?') ++i;
  return i;
}

}  // namespace

QueryValue queryValue(std::string_view rawQuery, std::string_view key) {
  while (true) {
    size_t amp = rawQuery.find('&');
    std::string_view part = rawQuery.substr(0, amp);
    size_t eq = part.find('=');
    std::string name;
    if (percentDecode(part.substr(0, eq), name) && name == key) {
      std::string text(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
      for (char& c : text)
        if (c == '+') c = ' ';
      std::string value;
      if (!percentDecode(text, value)) return {true, std::nullopt};
      return {true, std::move(value)};
    }
    if (amp == std::string_view::npos) return {};
    rawQuery.remove_prefix(amp + 1);
  }
}

Result<RequestTarget> parseRequestTarget(std::string_view target) {
  const Error badForm{.message = "请求地址的形式无效", .kind = ErrorKind::BadInput};
  RequestTarget out;
  if (target == "*") {
    out.path.assign(1, '*');  // g++ 12 reports a false overlap for assigning the literal
    return out;
  }
  if (target.empty()) return badForm;
  if (target[0] != '/') {
    size_t n = absolutePrefix(target);
    if (n == 0) return badForm;
    target.remove_prefix(n);
  }
  size_t q = target.find('?');
  if (q != std::string_view::npos) out.rawQuery = std::string(target.substr(q + 1));
  if (!percentDecode(target.substr(0, q), out.path))
    return Error{.message = "请求地址中有无效的百分号转义", .kind = ErrorKind::BadInput};
  return out;
}

}  // namespace norvu
