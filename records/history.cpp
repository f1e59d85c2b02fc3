// The history set's storage. Packed keys: a string of L digits (1 <= L <= 18) with value v maps
// to offset(L) + v, where offset(L) counts all shorter digit strings; so every text has its own
// key (leading zeros kept) and codes of one length sort by their value, which makes a range
// job's output arrive almost sorted already.
#include "records/history.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/huge_pages.h"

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

// The value of the eight ASCII digits at p; false when any of them is not a digit.
inline bool eightDigits(const char* p, uint64_t& value) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  // Every byte in '0'..'9': high nibble 3, and adding 6 must not carry into it.
  if (((w & 0xF0F0F0F0F0F0F0F0) | ((w + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4) !=
      0x3333333333333333)
    return false;
  w -= 0x3030303030303030;                         // digits, first one in the lowest byte
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FF;    // pairs
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFF;  // quads
  value = (w * 10000 + (w >> 32)) & 0xFFFFFFFF;    // all eight
  return true;
}

// One pass that sorts what is only locally out of order (many workers finishing in slightly
// different order) by insertion, moving no element more than kMaxShift places. Elements that
// would have to move further are set aside instead. Returns m: afterwards a[0, m) is sorted and
// a[m, n) holds the set-aside elements in no particular order. (The set-aside ones are kept in
// the gap between the sorted part and the read position, so no memory is needed.)
constexpr size_t kMaxShift = 256;
size_t sortLocalDisorder(uint64_t* a, size_t n) {
  size_t m = 0;
  for (size_t r = 0; r < n; r++) {
    const uint64_t x = a[r];
    if (m > 0 && x < a[m - 1]) {
      if (m > kMaxShift && x < a[m - 1 - kMaxShift]) continue;  // set aside: stays at a[r]
      a[r] = a[m];  // the set-aside element at the gap's front moves to the back
      size_t j = m;
      do {
        a[j] = a[j - 1];
        j--;
      } while (j > 0 && a[j - 1] > x);
      a[j] = x;
      m++;
      continue;
    }
    a[r] = a[m];
    a[m++] = x;
  }
  return m;
}

// LSD radix sort of a[0, n) over the bits in which the keys differ, 8 bits a pass (few enough
// buckets that the scattered writes stay kind to the caches and the TLB).
void radixSort(uint64_t* a, size_t n) {
  if (n < 2) return;
  auto [lo, hi] = std::minmax_element(a, a + n);
  const uint64_t base = *lo;
  const uint64_t span = *hi - base;
  if (span == 0) return;
  constexpr int kBits = 8;
  constexpr size_t kBuckets = size_t{1} << kBits;
  const int passes = (std::bit_width(span) + kBits - 1) / kBits;
  std::vector<std::array<size_t, kBuckets>> count(passes);
  for (auto& c : count) c.fill(0);
  for (size_t i = 0; i < n; i++) {
    uint64_t d = a[i] - base;
    for (int p = 0; p < passes; p++) count[p][(d >> (p * kBits)) & (kBuckets - 1)]++;
  }
  std::unique_ptr<uint64_t[]> tmp(new uint64_t[n]);
  adviseHugePages(tmp.get(), n * sizeof(uint64_t));
  uint64_t* src = a;
  uint64_t* dst = tmp.get();
  for (int p = 0; p < passes; p++) {
    const int shift = p * kBits;
    auto& c = count[p];
    if (c[((src[0] - base) >> shift) & (kBuckets - 1)] == n) continue;  // one digit for all
    size_t sum = 0;
    for (auto& x : c) {
      size_t t = x;
      x = sum;
      sum += t;
    }
    for (size_t i = 0; i < n; i++) dst[c[((src[i] - base) >> shift) & (kBuckets - 1)]++] = src[i];
    std::swap(src, dst);
  }
  if (src != a) std::memcpy(a, src, n * sizeof(uint64_t));
}

void sortAny(uint64_t* a, size_t n) {
  if (n < 4096) {
    std::sort(a, a + n);
  } else {
    radixSort(a, n);
  }
}

// Sorts and de-duplicates keys that lie densely in a narrow range (what range jobs produce: one
// code in every ten) by marking them in a bitmap and reading it back in order: no comparisons,
// and the marks go to nearby words because the input is nearly in order. False, doing nothing,
// when the keys are too sparse for the bitmap to stay small.
bool sortDenseUnique(std::vector<uint64_t>& v) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const uint64_t base = *lo;
  const uint64_t words = (*hi - base) / 64 + 1;
  if (words > v.size() / 4) return false;  // at most 2 bytes of bitmap per key
  auto* bits = static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t)));
  if (!bits) return false;
  adviseHugePages(bits, words * sizeof(uint64_t));
  for (uint64_t k : v) {
    uint64_t d = k - base;
    bits[d >> 6] |= uint64_t{1} << (d & 63);
  }
  size_t out = 0;
  for (uint64_t i = 0; i < words; i++) {
    for (uint64_t w = bits[i]; w; w &= w - 1) v[out++] = base + i * 64 + std::countr_zero(w);
  }
  std::free(bits);
  v.resize(out);
  return true;
}

// Sorts v and drops repeats. Input from the loaders is mostly in order already (range jobs), so
// the dense bitmap or the local-disorder pass does nearly all the work; whatever the latter sets
// aside is sorted on its own and merged back in from the end.
void sortUnique(std::vector<uint64_t>& v) {
  if (std::is_sorted(v.begin(), v.end())) {
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return;
  }
  if (sortDenseUnique(v)) return;
  uint64_t* a = v.data();
  const size_t n = v.size();
  const size_t m = sortLocalDisorder(a, n);
  const size_t s = n - m;
  if (s > 0) {
    sortAny(a + m, s);
    std::unique_ptr<uint64_t[]> aside(new uint64_t[s]);
    adviseHugePages(aside.get(), s * sizeof(uint64_t));
    std::memcpy(aside.get(), a + m, s * sizeof(uint64_t));
    size_t i = m, k = s, w = n;
    while (k > 0) a[--w] = (i > 0 && a[i - 1] > aside[k - 1]) ? a[--i] : aside[--k];
  }
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

bool packBarcode(std::string_view barcode, uint64_t& key) {
  const size_t n = barcode.size();
  if (n == 13) {  // EAN-13, nearly every line: two overlapping 8-digit words
    uint64_t hi, lo;
    if (!eightDigits(barcode.data(), hi) || !eightDigits(barcode.data() + 5, lo)) return false;
    key = kLengthOffset[13] + hi * 100000 + lo % 100000;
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

void HistorySet::Batch::add(std::string_view barcode) {
  uint64_t key;
  if (packBarcode(barcode, key)) {
    keys_.push_back(key);
    prepared_ = false;
  } else {
    others_.emplace_back(barcode);
  }
}

void HistorySet::Batch::reserve(size_t n) {
  keys_.reserve(n);
  adviseHugePages(keys_.data(), n * sizeof(uint64_t));
}

void HistorySet::Batch::prepare() {
  if (prepared_) return;
  sortUnique(keys_);
  prepared_ = true;
}

bool HistorySet::contains(std::string_view barcode) const {
  uint64_t key;
  if (packBarcode(barcode, key))
    return std::binary_search(base_.begin(), base_.end(), key) || added_.contains(key);
  return others_.contains(absl::string_view(barcode.data(), barcode.size()));
}

bool HistorySet::insert(std::string_view barcode) {
  uint64_t key;
  if (packBarcode(barcode, key)) {
    if (std::binary_search(base_.begin(), base_.end(), key)) return false;
    return added_.insert(key).second;
  }
  return others_.emplace(barcode).second;
}

// The one-by-one inserts are folded into the base here too, which keeps them at 8 bytes each
// and added_ small; merges happen only while no job runs, so nothing inserts meanwhile.
void HistorySet::merge(Batch&& batch) {
  batch.prepare();
  std::vector<uint64_t> keys = std::move(batch.keys_);
  if (!added_.empty()) {
    std::vector<uint64_t> loose(added_.begin(), added_.end());
    sortUnique(loose);
    std::vector<uint64_t> both;
    both.reserve(keys.size() + loose.size());
    adviseHugePages(both.data(), both.capacity() * sizeof(uint64_t));
    std::set_union(keys.begin(), keys.end(), loose.begin(), loose.end(), std::back_inserter(both));
    keys = std::move(both);
    added_.clear();
  }
  if (base_.empty()) {
    base_ = std::move(keys);
    // A loader's reserve was an estimate; give back a large unused part of it.
    if (base_.capacity() - base_.size() > base_.size() / 4 + 4096) base_.shrink_to_fit();
  } else if (!keys.empty()) {
    std::vector<uint64_t> merged;
    merged.reserve(base_.size() + keys.size());
    adviseHugePages(merged.data(), merged.capacity() * sizeof(uint64_t));
    std::set_union(base_.begin(), base_.end(), keys.begin(), keys.end(),
                   std::back_inserter(merged));
    base_ = std::move(merged);
  }
  for (auto& s : batch.others_) others_.insert(std::move(s));
  batch.others_.clear();
}

size_t HistorySet::size() const { return base_.size() + added_.size() + others_.size(); }

}  // namespace norvu
