// Canonical form of request paths, so that "/api/../api/stats" and "//api/stats" never reach a
// handler under a name the route table does not know.
#pragma once

#include <string>
#include <string_view>

namespace norvu {

// The lexically cleaned absolute path: no "." or ".." segments, no doubled slashes, a leading
// "/" always, a trailing "/" kept when the input had one (and the result is not "/").
std::string cleanPath(std::string_view p);

}  // namespace norvu
