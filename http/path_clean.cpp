// Lexical path cleaning, as the route table's redirect needs it: the segments "." and ".." are
// resolved against the root (".." never climbs above "/"), empty segments vanish, and a trailing
// slash survives because "/api/stats/" and "/api/stats" are different routes.
#include "http/path_clean.h"

#include <vector>

namespace norvu {

namespace {

// The rooted path with "." / ".." / empty segments resolved and no trailing slash.
std::string cleanRooted(std::string_view p) {
  std::vector<std::string_view> segs;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view s : segs) {
    out.push_back('/');
    out.append(s);
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted;  // built by appending: g++ 12 reports a false overlap for "/" + string
  if (p[0] != '/') rooted.push_back('/');
  rooted.append(p);
  std::string out = cleanRooted(rooted);
  if (rooted.back() == '/' && out != "/") out.push_back('/');
  return out;
}

}  // namespace norvu
