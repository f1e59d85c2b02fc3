// The history set's storage. A check-digit EAN-13 code goes to the bitmap of its body's top eight
// bits as the body's low 32 bits; range jobs' output fills whole 65,536-value chunks of a bitmap,
// which compact() turns into single intervals. Packed keys for other digit strings: a string of
// L digits (1 <= L <= 18) with value v maps to offset(L) + v, where offset(L) counts all shorter
// digit strings, so every text has its own key (leading zeros kept).
#include "records/history.h"

#include "records/digit_words.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace norvu {

using namespace digit_words;

namespace {

// Entry 0 is unused; off[1] is 0, off[2] is 10, off[3] is 110. The largest key, off[18] + 10^18 -
// 1, is about 1.11 * 10^18 and so fits in 64 bits.
constexpr std::array<uint64_t, 19> kLengthOffset = [] {
  std::array<uint64_t, 19> off{};
  uint64_t pow = 10;
  for (size_t len = 2; len <= 18; len++) {
    off[len] = off[len - 1] + pow;
    pow *= 10;
  }
  return off;
}();

inline size_t highOf(uint64_t body) { return static_cast<size_t>(body >> 32); }
inline uint32_t lowOf(uint64_t body) { return static_cast<uint32_t>(body); }

}  // namespace

// The last five characters come from a word read at the fifth, shifted down by three bytes.
bool ean13Body(std::string_view barcode, uint64_t& body) {
  // The size test must come first: the second load covers characters 5 to 12, which stays inside
  // the text only when there are 13 of them.
  return barcode.size() == 13 &&
         ean13Words(load8(barcode.data()), load8(barcode.data() + 5) >> 24, body);
}

// The length offset keeps leading zeros apart: "7" gives 7, "07" gives 10 + 7 = 17 and "007" gives
// 110 + 7 = 117.
bool packBarcode(std::string_view barcode, uint64_t& key) {
  const size_t n = barcode.size();
  if (n == 13) {  // two overlapping 8-digit words
    const uint64_t hi = load8(barcode.data()), lo = load8(barcode.data() + 5);
    if (!allDigits(hi, ~uint64_t{0}) || !allDigits(lo, ~uint64_t{0})) return false;
    // The words share characters 5 to 7, so the remainder by 100000 keeps just the last five
    // digits of the second one.
    key = kLengthOffset[13] + valueOf8(hi - kZeros) * 100000 + valueOf8(lo - kZeros) % 100000;
    return true;
  }
  if (n == 0 || n > 18) return false;
  uint64_t v = 0;
  for (char c : barcode) {
    // A character below '0' wraps to a huge unsigned value, so the one comparison rejects both
    // sides of the digit range.
    unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
    if (d > 9) return false;
    v = v * 10 + d;
  }
  key = kLengthOffset[n] + v;
  return true;
}

void HistorySet::FreeBitmap::operator()(roaring_bitmap_s* b) const { roaring_bitmap_free(b); }

HistorySet::HistorySet() = default;
HistorySet::~HistorySet() = default;
// The counters are reset along with the moved bitmaps, so the source doesn't go on counting bodies
// it no longer holds.
HistorySet::HistorySet(HistorySet&& o) noexcept
    : bodies_(std::move(o.bodies_)),
      bodyCount_(std::exchange(o.bodyCount_, 0)),
      countStale_(std::exchange(o.countStale_, false)),
      packed_(std::move(o.packed_)),
      texts_(std::move(o.texts_)) {}

HistorySet& HistorySet::operator=(HistorySet&& o) noexcept {
  bodies_ = std::move(o.bodies_);
  bodyCount_ = std::exchange(o.bodyCount_, 0);
  countStale_ = std::exchange(o.countStale_, false);
  packed_ = std::move(o.packed_);
  texts_ = std::move(o.texts_);
  return *this;
}

// Creates the bitmap on first use. Lookups and erasures read bodies_ directly instead, so a miss
// allocates nothing.
roaring_bitmap_s* HistorySet::block(size_t high) {
  if (!bodies_[high]) bodies_[high].reset(roaring_bitmap_create());
  return bodies_[high].get();
}

// Although const, this may rewrite the cached count, so even concurrent size() calls need the
// lock.
size_t HistorySet::size() const {
  if (countStale_) {
    bodyCount_ = 0;
    for (const Bitmap& b : bodies_) {
      if (b) bodyCount_ += roaring_bitmap_get_cardinality(b.get());
    }
    countStale_ = false;
  }
  return bodyCount_ + packed_.size() + texts_.size();
}

// insert() and erase() try the same three forms in the same order. Each text therefore has one
// possible home, which is what lets size() add up the three parts.
bool HistorySet::contains(std::string_view barcode) const {
  uint64_t body;
  if (ean13Body(barcode, body)) {
    const roaring_bitmap_s* b = bodies_[highOf(body)].get();
    return b && roaring_bitmap_contains(b, lowOf(body));
  }
  uint64_t key;
  if (packBarcode(barcode, key)) return packed_.contains(key);
  return texts_.contains(absl::string_view(barcode.data(), barcode.size()));
}

bool HistorySet::insert(std::string_view barcode) {
  uint64_t body;
  if (ean13Body(barcode, body)) {
    if (!roaring_bitmap_add_checked(block(highOf(body)), lowOf(body))) return false;
    // While countStale_ is set this increment has no effect on the result, since size() recounts
    // from zero.
    bodyCount_++;
    return true;
  }
  uint64_t key;
  if (packBarcode(barcode, key)) return packed_.insert(key).second;
  return texts_.emplace(barcode).second;
}

// Removing the last body of a block leaves an empty bitmap in place, so a non-null block may hold
// nothing.
bool HistorySet::erase(std::string_view barcode) {
  uint64_t body;
  if (ean13Body(barcode, body)) {
    roaring_bitmap_s* b = bodies_[highOf(body)].get();
    if (!b || !roaring_bitmap_remove_checked(b, lowOf(body))) return false;
    bodyCount_--;
    return true;
  }
  uint64_t key;
  if (packBarcode(barcode, key)) return packed_.erase(key) == 1;
  return texts_.erase(absl::string_view(barcode.data(), barcode.size())) == 1;
}

// Collects neighbours with the same top bits, up to 4096 at a time, into one bulk add. Unsorted
// input still works but makes more, smaller calls. Bodies must be below 10^12, because their top
// bits index bodies_ unchecked.
void HistorySet::insertBodies(const uint64_t* bodies, size_t n) {
  constexpr size_t kRun = 4096;
  uint32_t lows[kRun];
  size_t i = 0;
  while (i < n) {
    const size_t high = highOf(bodies[i]);
    size_t k = 0;
    while (i < n && k < kRun && highOf(bodies[i]) == high) lows[k++] = lowOf(bodies[i++]);
    roaring_bitmap_add_many(block(high), k, lows);
  }
  // The bulk add doesn't report how many bodies were new, so the count is left for size() to
  // retake.
  countStale_ = true;
}

// Splits the range where the low 32 bits wrap: 4294967295 to 4294967296 adds low 4294967295 to
// block 0, then low 0 to block 1. Nothing is added when first exceeds last.
void HistorySet::insertBodyRange(uint64_t first, uint64_t last) {
  while (first <= last) {
    const size_t high = highOf(first);
    const uint64_t end = std::min(last, (uint64_t{high + 1} << 32) - 1);  // within one block
    roaring_bitmap_add_range_closed(block(high), lowOf(first), lowOf(end));
    first = end + 1;
  }
  countStale_ = true;
}

void HistorySet::merge(HistorySet&& other) {
  for (size_t h = 0; h < kBodyBlocks; h++) {
    if (!other.bodies_[h]) continue;
    if (!bodies_[h]) {
      bodies_[h] = std::move(other.bodies_[h]);
    } else {
      roaring_bitmap_or_inplace(bodies_[h].get(), other.bodies_[h].get());
      other.bodies_[h].reset();
    }
  }
  countStale_ = true;
  other.bodyCount_ = 0;
  other.countStale_ = false;
  // Swapping into an empty table takes over the other's storage whole; the insertions below then
  // have nothing left to do.
  if (packed_.empty()) std::swap(packed_, other.packed_);
  if (texts_.empty()) std::swap(texts_, other.texts_);
  packed_.insert(other.packed_.begin(), other.packed_.end());
  for (auto it = other.texts_.begin(); it != other.texts_.end();) {
    // The iterator must advance before extract() invalidates its element; the string is then
    // moved, not copied.
    texts_.insert(std::move(other.texts_.extract(it++).value()));
  }
  other.packed_.clear();
  other.texts_.clear();
}

void HistorySet::subtract(const HistorySet& other) {
  for (size_t h = 0; h < kBodyBlocks; h++) {
    if (bodies_[h] && other.bodies_[h])
      roaring_bitmap_andnot_inplace(bodies_[h].get(), other.bodies_[h].get());
  }
  countStale_ = true;
  for (uint64_t k : other.packed_) packed_.erase(k);
  for (const std::string& t : other.texts_) texts_.erase(t);
}

// Membership doesn't change, so the cached count stays valid. Shrinking comes after the run
// conversion so that it trims the final containers.
void HistorySet::compact() {
  for (Bitmap& b : bodies_) {
    if (!b) continue;
    roaring_bitmap_run_optimize(b.get());
    roaring_bitmap_shrink_to_fit(b.get());
  }
}

// The set now owns the bitmap and frees it through FreeBitmap. The caller must keep high below
// kBodyBlocks, as readBlock() does before calling.
void HistorySet::adoptBodyBlock(size_t high, roaring_bitmap_s* block) {
  bodies_[high].reset(block);
  countStale_ = true;
}

}  // namespace norvu
