// Header fields as a small ordered list: replies carry a handful of fields, so a linear scan with
// case-insensitive names is simpler and faster than a map, and keeps the order they were set in.
#include "http/http.h"

#include <algorithm>

namespace norvu {

bool sameFieldName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (sameFieldName(n, name)) return v;
  return "";
}

bool Headers::has(std::string_view name) const {
  for (const auto& f : fields_)
    if (sameFieldName(f.first, name)) return true;
  return false;
}

void Headers::set(std::string_view name, std::string_view value) {
  del(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return sameFieldName(f.first, name); });
}

}  // namespace norvu
