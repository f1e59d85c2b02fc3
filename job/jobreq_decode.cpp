// The job request reader. The console sends every key, but any client may post to the
// endpoint, so the body is read with the same rules as every other JSON the program reads, and
// anything doubtful is a format error rather than a guess. Integer members are checked on their
// literal text: a fraction or exponent (2.5, 1e2) is refused even when the value is whole.
#include "job/jobreq_decode.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "job/job_options.h"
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

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The number's literal text, as it stands in the body.
std::string_view numberToken(od::value& v) { return trimRight(v.raw_json_token()); }

// The literal as a signed 32-bit integer; false for fractions, exponents and overflow.
bool parseInt32(std::string_view t, int32_t& out) {
  bool integral = false;
  if (!scanJSONNumber(t, &integral) || !integral) return false;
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

Error badInput(std::string text) {
  return Error{.message = std::move(text), .kind = ErrorKind::BadInput};
}

// Decodes one member into its field; a null leaves the field as it was.
bool decodeMember(od::value v, const Member& m) {
  od::json_type type;
  if (v.type().get(type)) return false;
  if (type == od::json_type::null) return checkJSONValue(v, 1).ok();
  switch (m.kind) {
    case Kind::Text: {
      std::string s;
      if (type != od::json_type::string || !readJSONString(v, s)) return false;
      *static_cast<std::string*>(m.field) = std::move(s);
      return true;
    }
    case Kind::Int: {
      return type == od::json_type::number &&
             parseInt32(numberToken(v), *static_cast<int32_t*>(m.field));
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

// An option's member of the request, for decoding.
template <class T>
constexpr Kind kindOf() {
  if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  if constexpr (std::is_same_v<T, int32_t>) return Kind::Int;
  return Kind::Text;
}

Member optionMember(const JobOption& o, JobReq& req) {
  return std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m.pageDefault)>;
        return Member{o.key, kindOf<T>(), &(req.*m.req)};
      },
      o.member);
}

// What a member must hold, for the reason a refused one gives.
const char* wanted(Kind k) {
  switch (k) {
    case Kind::Text:
      return "a text";
    case Kind::Int:
      return "a whole number within 32 bits";
    case Kind::Bool:
      return "true or false";
  }
  return "";
}

}  // namespace

Result<JobReq> decodeJobReq(std::string_view body) {
  JobReq out;
  std::string_view span = firstJSONValue(body);
  if (span.empty()) return badInput("no JSON value");
  std::string repaired;
  if (repairUtf8(span, repaired)) span = repaired;

  std::vector<Member> members = {
      {"mode", Kind::Text, &out.Mode},        {"start_body", Kind::Text, &out.StartBody},
      {"end_body", Kind::Text, &out.EndBody}, {"list", Kind::Text, &out.List},
      {"sdog_id", Kind::Text, &out.SdogID},
  };
  for (const JobOption& o : jobOptions()) members.push_back(optionMember(o, out));
  std::vector<std::string_view> keys;
  for (const Member& m : members) keys.push_back(m.key);

  simdjson::padded_string padded(span);
  od::parser parser = makeJSONParser();
  od::document doc;
  od::json_type type;
  if (parser.iterate(padded).get(doc) || doc.type().get(type)) return badInput("not JSON");
  if (type == od::json_type::null) {
    if (trimRight(span) == "null") return out;
    return badInput("not JSON");
  }
  od::object obj;
  if (type != od::json_type::object || doc.get_object().get(obj))
    return badInput("not a JSON object");
  std::string key;
  for (auto member : obj) {
    od::field field;
    if (std::move(member).get(field) || !readJSONKey(field, key)) return badInput("not JSON");
    od::value value = field.value();
    const int idx = wantedKeyIndex(key, keys.data(), keys.size());
    if (idx < 0) {
      // Members nobody wants are still checked all the way down: a fault inside one fails the body.
      if (Status s = checkJSONValue(value, 1); !s.ok())
        return badInput("member \"" + key + "\": " + s.error().message);
      continue;
    }
    if (!decodeMember(value, members[idx]))
      return badInput("member \"" + key + "\" must be " + wanted(members[idx].kind) + " or null");
  }
  return out;
}

}  // namespace norvu
