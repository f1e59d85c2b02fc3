// The history set's storage. A check-digit EAN-13 code goes to the bitmap of its body's top eight
// bits as the body's low 32 bits; range jobs' output fills whole 65,536-value chunks of a bitmap,
// which compact() turns into single intervals. Packed keys for other digit strings: a string of
// L digits (1 <= L <= 18) with value v maps to offset(L) + v, where offset(L) counts all shorter
// digit strings, so every text has its own key (leading zeros kept).
#include "records/history.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace norvu {

namespace {

constexpr std::array<uint64_t, 19> kLengthOffset = [] {
  std::array<uint64_t, 19> off{};
  uint64_t pow = 10;
  for (size_t len = 2; len <= 18; len++) {
    off[len] = off[len - 1] + pow;
    pow *= 10;
  }
  return off;
}();

// The eight ASCII digits at p as eight byte values, the first one in the lowest byte; false when
// any of them is not a digit.
inline bool digitBytes(const char* p, uint64_t& w) {
  std::memcpy(&w, p, 8);
  // Every byte in '0'..'9': high nibble 3, and adding 6 must not carry into it.
  if (((w & 0xF0F0F0F0F0F0F0F0) | ((w + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4) !=
      0x3333333333333333)
    return false;
  w -= 0x3030303030303030;
  return true;
}

// The number eight digit bytes spell.
inline uint64_t valueOf(uint64_t w) {
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FF;    // pairs
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFF;  // quads
  return (w * 10000 + (w >> 32)) & 0xFFFFFFFF;     // all eight
}

// The sum of the eight bytes (each at most 9, so no byte overflows on the way).
inline uint64_t byteSum(uint64_t w) { return (w * 0x0101010101010101) >> 56; }

inline size_t highOf(uint64_t body) { return static_cast<size_t>(body >> 32); }
inline uint32_t lowOf(uint64_t body) { return static_cast<uint32_t>(body); }

}  // namespace

// Two overlapping eight-byte words: digits 0-7, and digits 5-12 (so 8-11 are the second word's
// bytes 3-6 and the check digit its byte 7). The check sum weighs the digits 1, 3, 1, 3, ...
bool ean13Body(std::string_view barcode, uint64_t& body) {
  uint64_t a, b;
  if (barcode.size() != 13 || !digitBytes(barcode.data(), a) || !digitBytes(barcode.data() + 5, b))
    return false;
  const uint64_t sum = byteSum(a) + 2 * byteSum(a & 0xFF00FF00FF00FF00) +
                       byteSum(b & 0x00FFFFFFFF000000) + 2 * byteSum(b & 0x00FF00FF00000000);
  if ((sum + (b >> 56)) % 10 != 0) return false;
  body = valueOf(a) * 10000 + valueOf(b) / 10 % 10000;
  return true;
}

bool packBarcode(std::string_view barcode, uint64_t& key) {
  const size_t n = barcode.size();
  if (n == 13) {  // two overlapping 8-digit words
    uint64_t hi, lo;
    if (!digitBytes(barcode.data(), hi) || !digitBytes(barcode.data() + 5, lo)) return false;
    key = kLengthOffset[13] + valueOf(hi) * 100000 + valueOf(lo) % 100000;
    return true;
  }
  if (n == 0 || n > 18) return false;
  uint64_t v = 0;
  for (char c : barcode) {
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

roaring_bitmap_s* HistorySet::block(size_t high) {
  if (!bodies_[high]) bodies_[high].reset(roaring_bitmap_create());
  return bodies_[high].get();
}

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
    bodyCount_++;
    return true;
  }
  uint64_t key;
  if (packBarcode(barcode, key)) return packed_.insert(key).second;
  return texts_.emplace(barcode).second;
}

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

namespace {

// Stretches of at least this many consecutive values go in as one range: what a range job writes
// then costs a few operations per chunk instead of one per code.
constexpr size_t kMinRange = 8;

// Adds `lows` to the bitmap: runs of consecutive values as ranges, the rest through the library's
// bulk insert (which keeps the chunk it last touched at hand). `lows` is reused as scratch.
void addLows(roaring_bitmap_s* b, uint32_t* lows, size_t k) {
  size_t loose = 0;  // values not in a range, moved to the front
  size_t i = 0;
  while (i < k) {
    size_t j = i + 1;
    while (j < k && lows[j - 1] != UINT32_MAX && lows[j] == lows[j - 1] + 1) j++;
    if (j - i >= kMinRange) {
      roaring_bitmap_add_range_closed(b, lows[i], lows[j - 1]);
    } else {
      for (size_t m = i; m < j; m++) lows[loose++] = lows[m];
    }
    i = j;
  }
  if (loose) roaring_bitmap_add_many(b, loose, lows);
}

}  // namespace

void HistorySet::insertBodies(const uint64_t* bodies, size_t n) {
  constexpr size_t kRun = 4096;
  uint32_t lows[kRun];
  size_t i = 0;
  while (i < n) {
    const size_t high = highOf(bodies[i]);
    size_t k = 0;
    while (i < n && k < kRun && highOf(bodies[i]) == high) lows[k++] = lowOf(bodies[i++]);
    addLows(block(high), lows, k);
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
  if (packed_.empty()) std::swap(packed_, other.packed_);
  if (texts_.empty()) std::swap(texts_, other.texts_);
  packed_.insert(other.packed_.begin(), other.packed_.end());
  for (auto it = other.texts_.begin(); it != other.texts_.end();) {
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

void HistorySet::compact() {
  for (Bitmap& b : bodies_) {
    if (!b) continue;
    roaring_bitmap_run_optimize(b.get());
    roaring_bitmap_shrink_to_fit(b.get());
  }
}

void HistorySet::adoptBodyBlock(size_t high, roaring_bitmap_s* block) {
  bodies_[high].reset(block);
  countStale_ = true;
}

}  // namespace norvu
