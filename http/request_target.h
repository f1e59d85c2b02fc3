// The request target of an HTTP/1.1 request line, split into the decoded path the route table
// matches and the raw query the handlers read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvu {

struct RequestTarget {
  std::string path;      // percent-decoded; "" for an absolute-form target without a path
  std::string rawQuery;  // after the first '?', undecoded
};

// Accepts origin form ("/a/b?q"), absolute form ("http://host:1/a?q") and "*". Anything else, or
// a malformed percent escape, is an Error (BadInput) saying which, which the server's 400 carries.
Result<RequestTarget> parseRequestTarget(std::string_view target);

// The value of `key` in a raw query ("a=1&file=%E5%95%86.jsonl"), decoded the way forms encode
// it ('+' is a space, %XX a byte). nullopt when the key is absent; a value with a malformed
// escape comes back as nullopt in `value` with `present` set, so that a caller can refuse it
// instead of taking the key for absent. The first occurrence of the key counts.
struct QueryValue {
  bool present = false;
  std::optional<std::string> value;  // nullopt: present but not decodable
};
QueryValue queryValue(std::string_view rawQuery, std::string_view key);

}  // namespace norvu
