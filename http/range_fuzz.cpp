// The Range header on arbitrary values and content sizes: whatever a client sends, the ranges
// handed to the page handler must lie inside the content, or the reply would read past it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/range.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "range_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // The first five bytes choose the content size (1 byte to 1 TiB): the page is never empty.
  uint64_t raw = 0;
  std::memcpy(&raw, data, 5);
  const int64_t contentSize = static_cast<int64_t>(raw % (uint64_t{1} << 40)) + 1;
  const std::string_view header(reinterpret_cast<const char*>(data) + 5, size - 5);
  const norvu::RangeParse r = norvu::parseRange(header, contentSize);
  if (r.outcome != norvu::RangeOutcome::kRanges) {
    check(r.ranges.empty(), "ranges handed on with an outcome that sends none");
    return 0;
  }
  check(!r.ranges.empty(), "no range with outcome kRanges");
  int64_t sum = 0;
  for (const norvu::ByteRange& b : r.ranges) {
    check(b.start >= 0 && b.length >= 1, "an empty or negative range");
    check(b.start < contentSize && b.length <= contentSize - b.start, "a range past the content");
    sum += b.length;
  }
  check(sum <= contentSize, "ranges adding up to more than the content");
  return 0;
}
