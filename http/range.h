// The Range request header for the static page: "bytes=" followed by comma-separated items.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace norvu {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};

enum class RangeOutcome {
  kWhole,      // no Range, or one to ignore: send the whole content
  kRanges,     // satisfiable ranges in `ranges`, in the order asked
  kInvalid,    // malformed: 416 without Content-Range
  kNoOverlap,  // every range starts past the end: 416 with "Content-Range: bytes */<size>"
};

struct RangeParse {
  RangeOutcome outcome = RangeOutcome::kWhole;
  std::vector<ByteRange> ranges;
};

// Interprets a Range header value against content of `size` bytes.
RangeParse parseRange(std::string_view header, int64_t size);

}  // namespace norvu
