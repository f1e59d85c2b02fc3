// The program's one JSON reading discipline (see json_read.h). simdjson finds the structure;
// keys and string values are decoded by json_string.cpp so that every reader, the products
// file's fast path included, turns the same bytes into the same text. Members that no field
// wants are still checked all the way down: a value with a syntax fault anywhere fails.
#include "json/json_read.h"

#include "base/mutex.h"
#include "base/unicode_text.h"

#include "json/json_string.h"

#include <memory>
#include <new>
#include <vector>

namespace norvu {

namespace od = simdjson::ondemand;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

Error fail(const char* text) { return Error{text}; }

}  // namespace

bool scanJSONNumber(std::string_view s, bool* integral) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    return i > from;
  };
  if (integral) *integral = true;
  if (i < n && s[i] == '-') i++;
  if (i < n && s[i] == '0') {
    i++;
  } else if (!digits()) {
    return false;
  }
  if (i < n && s[i] == '.') {
    i++;
    if (!digits()) return false;
    if (integral) *integral = false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    if (!digits()) return false;
    if (integral) *integral = false;
  }
  return i == n;
}

bool readJSONString(od::value& v, std::string& out) {
  od::raw_json_string raw;
  if (v.get_raw_json_string().get(raw)) return false;
  return unescapeCheckedJSONString(raw.raw(), out) != nullptr;
}

bool readJSONKey(od::field& field, std::string& out) {
  out.clear();
  return unescapeCheckedJSONString(field.key().raw(), out) != nullptr;
}

int wantedKeyIndex(std::string_view key, const std::string_view* wanted, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (wanted[i] == key) return static_cast<int>(i);
  for (size_t i = 0; i < count; i++)
    if (keyFoldEquals(key, wanted[i])) return static_cast<int>(i);
  return -1;
}

namespace {

// Checks one scalar value, or opens a container by pushing it onto `open`.
struct OpenContainer {
  bool isObject = false;
  bool started = false;  // the iterator sits on a member that has been visited already
  od::object_iterator member, memberEnd;
  od::array_iterator element, elementEnd;
};

Status visitValue(od::value& v, std::vector<OpenContainer>& open, int depth, std::string& scratch) {
  od::json_type t;
  if (v.type().get(t)) return fail("syntax error");
  switch (t) {
    case od::json_type::object:
    case od::json_type::array: {
      if (depth + static_cast<int>(open.size()) >= kMaxJSONNesting) {
        return fail("exceeded max depth");
      }
      OpenContainer c;
      c.isObject = t == od::json_type::object;
      if (c.isObject) {
        od::object obj;
        if (v.get_object().get(obj) || obj.begin().get(c.member) || obj.end().get(c.memberEnd)) {
          return fail("syntax error");
        }
      } else {
        od::array arr;
        if (v.get_array().get(arr) || arr.begin().get(c.element) || arr.end().get(c.elementEnd)) {
          return fail("syntax error");
        }
      }
      open.push_back(c);
      return {};
    }
    case od::json_type::string:
      scratch.clear();
      if (!readJSONString(v, scratch)) return fail("syntax error in string");
      return {};
    default: {
      std::string_view tok = trimSpace(v.raw_json_token());
      bool ok = t == od::json_type::number    ? scanJSONNumber(tok)
                : t == od::json_type::boolean ? (tok == "true" || tok == "false")
                                              : tok == "null";
      if (!ok) return fail("syntax error in literal");
      return {};
    }
  }
}

}  // namespace

Status checkJSONValue(od::value v, int depth) {
  // The walk keeps its own stack of open containers instead of recursing: how deep a value nests
  // is up to whoever sent it, a thread's stack is not. A container is advanced only when the
  // walk comes back to it, after its current member's value has been read to its end, which is
  // the order the parser must be consumed in.
  std::string scratch;
  std::vector<OpenContainer> open;
  if (Status s = visitValue(v, open, depth, scratch); !s.ok()) return s;
  while (!open.empty()) {
    OpenContainer& top = open.back();
    od::value inner;
    if (top.isObject) {
      if (top.started) ++top.member;
      top.started = true;
      if (!(top.member != top.memberEnd)) {
        open.pop_back();
        continue;
      }
      od::field field;
      if ((*top.member).get(field) || !readJSONKey(field, scratch)) return fail("syntax error");
      inner = field.value();
    } else {
      if (top.started) ++top.element;
      top.started = true;
      if (!(top.element != top.elementEnd)) {
        open.pop_back();
        continue;
      }
      if ((*top.element).get(inner)) return fail("syntax error");
    }
    if (Status s = visitValue(inner, open, depth, scratch); !s.ok()) return s;
  }
  return {};
}

bool repairUtf8(std::string_view in, std::string& out) {
  if (simdjson::validate_utf8(in.data(), in.size())) return false;
  std::string fixed;
  fixed.reserve(in.size() + 16);
  size_t i = 0;
  while (i < in.size()) {
    size_t n = runeLen(in, i);
    if (n == 0) {
      fixed += "\xEF\xBF\xBD";
      i++;
    } else {
      fixed.append(in.data() + i, n);
      i += n;
    }
  }
  out = std::move(fixed);
  return true;
}

namespace {

// Scalars other than strings: numbers and the three literals, checked later by the parser.
bool isScalarByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

// The framer's view of a string that starts at text[i] (the opening quote): sets `end` to the
// index after the closing quote.
JSONFrame scanString(std::string_view text, size_t i, size_t& end) {
  for (i++; i < text.size(); i++) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      i++;
    } else if (c == '"') {
      end = i + 1;
      return JSONFrame::Complete;
    } else if (c < 0x20) {
      return JSONFrame::Bad;  // a raw line feed or other control byte never belongs in a string
    }
  }
  return JSONFrame::Incomplete;
}

}  // namespace

JSONFrame frameJSONValue(std::string_view text, std::string_view& value) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && isSpace(text[i])) i++;
  if (i == n) return JSONFrame::Incomplete;
  const size_t start = i;
  for (std::string_view word : {"null", "true", "false"}) {
    if (text.substr(start, word.size()) == word) {
      value = text.substr(start, word.size());
      return JSONFrame::Complete;
    }
  }
  if (isScalarByte(text[i])) {
    // A number (or anything that is no value) runs to the next delimiter.
    while (i < n && isScalarByte(text[i])) i++;
    value = text.substr(start, i - start);
    return JSONFrame::Complete;
  }

  // Objects, arrays and strings: follow the grammar far enough to tell where the value ends, and
  // to give up at the first byte that cannot belong to it rather than reading on to the end.
  enum class Want { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose };
  std::vector<char> open;  // '{' or '[' for each container entered and not yet closed
  Want want = Want::Value;
  const auto finishValue = [&](size_t end) {
    if (open.empty()) {
      value = text.substr(start, end - start);
      return true;
    }
    want = Want::CommaOrClose;
    return false;
  };
  while (i < n) {
    const char c = text[i];
    if (isSpace(c)) {
      i++;
      continue;
    }
    switch (want) {
      case Want::Key:
      case Want::KeyOrClose:
        if (c == '"') {
          size_t end = 0;
          if (JSONFrame f = scanString(text, i, end); f != JSONFrame::Complete) return f;
          i = end;
          want = Want::Colon;
        } else if (c == '}' && want == Want::KeyOrClose) {
          open.pop_back();
          if (finishValue(++i)) return JSONFrame::Complete;
        } else {
          return JSONFrame::Bad;
        }
        break;
      case Want::Colon:
        if (c != ':') return JSONFrame::Bad;
        i++;
        want = Want::Value;
        break;
      case Want::Value:
      case Want::ValueOrClose:
        if (c == ']' && want == Want::ValueOrClose) {
          open.pop_back();
          if (finishValue(++i)) return JSONFrame::Complete;
        } else if (c == '{' || c == '[') {
          if (open.size() >= static_cast<size_t>(kMaxJSONNesting)) return JSONFrame::TooDeep;
          open.push_back(c);
          i++;
          want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
        } else if (c == '"') {
          size_t end = 0;
          if (JSONFrame f = scanString(text, i, end); f != JSONFrame::Complete) return f;
          i = end;
          if (finishValue(i)) return JSONFrame::Complete;
        } else if (isScalarByte(c)) {
          while (i < n && isScalarByte(text[i])) i++;
          if (i == n) return JSONFrame::Incomplete;
          finishValue(i);  // a scalar here is always inside a container
        } else {
          return JSONFrame::Bad;
        }
        break;
      case Want::CommaOrClose:
        if (c == ',') {
          i++;
          want = open.back() == '{' ? Want::Key : Want::Value;
        } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
          open.pop_back();
          if (finishValue(++i)) return JSONFrame::Complete;
        } else {
          return JSONFrame::Bad;
        }
        break;
    }
  }
  return JSONFrame::Incomplete;
}

od::parser makeJSONParser() {
  od::parser parser;
  // Later growth keeps this depth. Only memory exhaustion can fail this (the capacity is far below
  // the parser's limit), and it goes the way of every other failed allocation: the parser would
  // otherwise grow later with the default depth.
  if (parser.allocate(4096, kMaxJSONNesting + 2) != simdjson::SUCCESS) throw std::bad_alloc();
  return parser;
}

std::string_view firstJSONValue(std::string_view text) {
  std::string_view value;
  return frameJSONValue(text, value) == JSONFrame::Complete ? value : std::string_view();
}

bool keyFoldEquals(std::string_view key, std::string_view wanted) {
  size_t i = 0;
  for (char w : wanted) {
    if (i >= key.size()) return false;
    char k = key[i];
    char lw = (w >= 'A' && w <= 'Z') ? static_cast<char>(w | 0x20) : w;
    bool letter = lw >= 'a' && lw <= 'z';
    if (k == w || (letter && (k | 0x20) == lw)) {
      i++;
    } else if (lw == 's' && key.substr(i, 2) == "\xC5\xBF") {  // U+017F long s
      i += 2;
    } else if (lw == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A Kelvin sign
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}

Status decodeStringObject(od::value value, const StringFields& f) {
  od::json_type t;
  if (value.type().get(t)) return fail("syntax error");
  if (t == od::json_type::null) {
    if (trimSpace(value.raw_json_token()) != "null") return fail("syntax error in literal");
    return {};
  }
  if (t != od::json_type::object) return fail("value is not an object");
  od::object obj;
  if (value.get_object().get(obj)) return fail("syntax error");
  std::string key, scratch;
  for (auto member : obj) {
    od::field field;
    if (std::move(member).get(field) || !readJSONKey(field, key)) return fail("syntax error");
    od::value v = field.value();
    int idx = wantedKeyIndex(key, f.keys, f.count);
    if (idx < 0) {
      if (Status s = checkJSONValue(v, 1); !s.ok()) return s;
      continue;
    }
    od::json_type vt;
    if (v.type().get(vt)) return fail("syntax error");
    if (vt == od::json_type::null) {
      // null leaves the field as it was.
      if (trimSpace(v.raw_json_token()) != "null") return fail("syntax error in literal");
      continue;
    }
    if (vt != od::json_type::string) {
      return Error{"member \"" + std::string(f.keys[idx]) + "\" is not a string"};
    }
    std::string& dst = *f.fields[idx];
    dst.clear();
    if (!readJSONString(v, dst)) return fail("syntax error in string");
  }
  return {};
}

namespace {

// Parsers are kept for reuse in a shared pool rather than one per thread: a parser in C++
// per-thread storage would be freed before its destructor runs when a thread of the Windows
// program ends (MinGW, GCC bug 80816). The pool holds as many parsers as calls ever ran at
// once; it lives as long as the process, so no thread still parsing at exit finds it gone.
class ParserLease {
 public:
  ParserLease() : parser_(pool().take()) {
    if (!parser_) parser_ = std::make_unique<od::parser>(makeJSONParser());
  }
  ~ParserLease() { pool().give(std::move(parser_)); }
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  od::parser* operator->() { return parser_.get(); }

 private:
  class Pool {
   public:
    // An idle parser, or null when none is.
    std::unique_ptr<od::parser> take() {
      MutexLock lock(&mu_);
      if (idle_.empty()) return nullptr;
      std::unique_ptr<od::parser> p = std::move(idle_.back());
      idle_.pop_back();
      return p;
    }
    void give(std::unique_ptr<od::parser> p) {
      MutexLock lock(&mu_);
      idle_.push_back(std::move(p));
    }

   private:
    Mutex mu_;
    std::vector<std::unique_ptr<od::parser>> idle_ ABSL_GUARDED_BY(mu_);
  };
  static Pool& pool() {
    static Pool* const p = new Pool;  // never destroyed, see above
    return *p;
  }
  std::unique_ptr<od::parser> parser_;
};

}  // namespace

Status decodeStringObjectText(std::string_view text, const StringFields& f) {
  std::string repaired;
  if (repairUtf8(text, repaired)) text = repaired;
  std::string_view body = trimSpace(text);
  if (body.empty()) return fail("empty input");
  if (body == "null") return {};
  if (body.front() != '{') return fail("value is not an object");
  // The object must be the whole text: nothing but white space may follow it.
  std::string_view framed;
  switch (frameJSONValue(body, framed)) {
    case JSONFrame::Bad:
      return fail("syntax error");
    case JSONFrame::TooDeep:
      return fail("exceeded max depth");
    case JSONFrame::Incomplete:
      return fail("unexpected end of input");
    case JSONFrame::Complete:
      if (framed.size() != body.size()) return fail("data after the value");
      break;
  }
  ParserLease parser;
  simdjson::padded_string padded(body);
  od::document doc;
  if (parser->iterate(padded).get(doc)) return fail("syntax error");
  od::value value;
  if (doc.get_value().get(value)) return fail("syntax error");
  return decodeStringObject(value, f);
}

}  // namespace norvu
