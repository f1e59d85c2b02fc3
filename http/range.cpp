// Byte ranges for the console page. The rules follow common server practice: malformed syntax or
// a start past the end is refused (416), an end past the end is cut to the content, a suffix
// longer than the content means the whole content, and a request whose ranges add up to more than
// the content is ignored (whole content, 200) since it can only be a confused or hostile client.
#include "http/range.h"

#include <charconv>

namespace norvu {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A non-negative decimal number that fills s entirely.
bool parseNumber(std::string_view s, int64_t& out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

enum class ItemResult { kRange, kNoOverlap, kInvalid };

// One item: "first-last", "first-" or "-suffix".
ItemResult parseItem(std::string_view item, int64_t size, ByteRange& r) {
  size_t dash = item.find('-');
  if (dash == std::string_view::npos) return ItemResult::kInvalid;
  std::string_view first = trim(item.substr(0, dash)), last = trim(item.substr(dash + 1));
  int64_t a = 0, b = 0;
  if (first.empty()) {
    if (!parseNumber(last, b)) return ItemResult::kInvalid;
    if (b == 0) return ItemResult::kNoOverlap;  // the last zero bytes: nothing to send
    if (b > size) b = size;
    r = {size - b, b};
    return ItemResult::kRange;
  }
  if (!parseNumber(first, a)) return ItemResult::kInvalid;
  if (a >= size) return ItemResult::kNoOverlap;
  if (last.empty()) {
    r = {a, size - a};
    return ItemResult::kRange;
  }
  if (!parseNumber(last, b) || a > b) return ItemResult::kInvalid;
  if (b >= size) b = size - 1;
  r = {a, b - a + 1};
  return ItemResult::kRange;
}

}  // namespace

RangeParse parseRange(std::string_view header, int64_t size) {
  RangeParse out;
  if (header.empty()) return out;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return {RangeOutcome::kInvalid, {}};
  std::string_view rest = header.substr(kPrefix.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    if (!item.empty()) {
      ByteRange r;
      switch (parseItem(item, size, r)) {
        case ItemResult::kInvalid:
          return {RangeOutcome::kInvalid, {}};
        case ItemResult::kNoOverlap:
          noOverlap = true;
          break;
        case ItemResult::kRange:
          out.ranges.push_back(r);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (out.ranges.empty()) {
    return noOverlap ? RangeParse{RangeOutcome::kNoOverlap, {}} : RangeParse{};
  }
  int64_t sum = 0;
  for (const ByteRange& r : out.ranges) sum += r.length;
  if (sum > size) return {};
  out.outcome = RangeOutcome::kRanges;
  return out;
}

}  // namespace norvu
