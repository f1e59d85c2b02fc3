// The job request reader. The console sends all nine keys, but any client may post to the
// endpoint, so the body is read with the same rules as every other JSON the program reads, and
// anything doubtful is a format error rather than a guess. Integer members are checked on their
// literal text: a fraction or exponent (2.5, 1e2) is refused even when the value is whole.
#include "job/jobreq_decode.h"

#include <cstdint>
#include <string>

#include <simdjson.h>

#include "json/json_read.h"

namespace norvu {

namespace {

namespace od = simdjson::ondemand;

enum class Kind { Text, Int, Bool };

struct Member {
  std::string_view key;
  Kind kind;
  void* field;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A JSON number literal: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?. `integral` tells whether
// it had neither fraction nor exponent.
bool scanNumber(std::string_view t, bool& integral) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !isDigit(t[i])) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  integral = true;
  if (i < t.size() && t[i] == '.') {
    integral = false;
    if (++i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    integral = false;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  return i == t.size();
}

// The number's literal text, as it stands in the body.
std::string_view numberToken(od::value& v) { return trimRight(v.raw_json_token()); }

// The literal as a signed 32-bit integer; false for fractions, exponents and overflow.
bool parseInt32(std::string_view t, int32_t& out) {
  bool integral = false;
  if (!scanNumber(t, integral) || !integral) return false;
  bool negative = t.front() == '-';
  if (negative) t.remove_prefix(1);
  int64_t magnitude = 0;
  for (char c : t) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > int64_t{1} << 31) return false;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// Decodes one member into its field; a null leaves the field as it was.
bool decodeMember(od::value v, const Member& m) {
  od::json_type type;
  if (v.type().get(type)) return false;
  if (type == od::json_type::null) return checkJSONValue(v, 1, nullptr);
  switch (m.kind) {
    case Kind::Text: {
      std::string_view s;
      if (type != od::json_type::string || v.get_string().get(s)) return false;
      static_cast<std::string*>(m.field)->assign(s);
      return true;
    }
    case Kind::Int: {
      return type == od::json_type::number && parseInt32(numberToken(v), *static_cast<int32_t*>(m.field));
    }
    case Kind::Bool: {
      bool b;
      if (type != od::json_type::boolean || v.get_bool().get(b)) return false;
      *static_cast<bool*>(m.field) = b;
      return true;
    }
  }
  return false;
}

const Member* findMember(const Member* members, size_t n, std::string_view key) {
  for (size_t i = 0; i < n; ++i)
    if (members[i].key == key) return &members[i];
  for (size_t i = 0; i < n; ++i)
    if (keyFoldEquals(key, members[i].key)) return &members[i];
  return nullptr;
}

}  // namespace

bool decodeJobReq(std::string_view body, JobReq& out) {
  std::string_view span = firstJSONValue(body);
  if (span.empty()) return false;
  std::string repaired;
  if (repairUtf8(span, repaired)) span = repaired;

  const Member members[] = {
      {"mode", Kind::Text, &out.Mode},
      {"start_body", Kind::Text, &out.StartBody},
      {"end_body", Kind::Text, &out.EndBody},
      {"list", Kind::Text, &out.List},
      {"concurrency", Kind::Int, &out.Concurrency},
      {"delay_ms", Kind::Int, &out.DelayMs},
      {"log_miss", Kind::Bool, &out.LogMiss},
      {"out_file", Kind::Text, &out.OutFile},
      {"sdog_id", Kind::Text, &out.SdogID},
  };

  simdjson::padded_string padded(span);
  od::parser parser = makeJSONParser();
  od::document doc;
  if (parser.iterate(padded).get(doc)) return false;
  od::json_type type;
  if (doc.type().get(type)) return false;
  if (type == od::json_type::null) return trimRight(span) == "null";
  od::object obj;
  if (type != od::json_type::object || doc.get_object().get(obj)) return false;
  for (auto field : obj) {
    std::string_view key;
    od::value value;
    if (field.unescaped_key().get(key) || field.value().get(value)) return false;
    const Member* m = findMember(members, std::size(members), key);
    // Members nobody wants are still checked all the way down: a fault inside one fails the body.
    if (!(m ? decodeMember(value, *m) : checkJSONValue(value, 1, nullptr))) return false;
  }
  return true;
}

}  // namespace norvu
