// The request target of an HTTP/1.1 request line, split into the decoded path the route table
// matches and the raw query the handlers read.
#pragma once

#include <string>
#include <string_view>

namespace norvu {

struct RequestTarget {
  std::string path;      // percent-decoded; "" for an absolute-form target without a path
  std::string rawQuery;  // after the first '?', undecoded
};

// Accepts origin form ("/a/b?q"), absolute form ("http://host:1/a?q") and "*". False for anything
// else or for a malformed percent escape: the server answers 400.
bool parseRequestTarget(std::string_view target, RequestTarget& out);

}  // namespace norvu
