// The history set's storage. Packed keys: a string of L digits (1 <= L <= 18) with value v maps
// to offset(L) + v, where offset(L) counts all shorter digit strings; so every text has its own
// key (leading zeros kept) and codes of one length sort by their value, which makes a range
// job's output arrive almost sorted already.
#include "collector/history.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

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

// Insertion sort that gives up after `budget` element moves; the range stays a permutation
// either way. Cheap for output that is only locally out of order (many workers finishing in
// slightly different order).
bool insertionSortBounded(uint64_t* a, size_t n, size_t budget) {
  for (size_t i = 1; i < n; i++) {
    uint64_t x = a[i];
    if (a[i - 1] <= x) continue;
    size_t j = i;
    do {
      a[j] = a[j - 1];
      j--;
      if (--budget == 0) {
        a[j] = x;
        return false;
      }
    } while (j > 0 && a[j - 1] > x);
    a[j] = x;
  }
  return true;
}

// LSD radix sort over the bits in which the keys differ, 11 bits a pass.
void radixSort(std::vector<uint64_t>& v) {
  const size_t n = v.size();
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const uint64_t base = *lo;
  const uint64_t span = *hi - base;
  if (span == 0) return;
  constexpr int kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  const int passes = (std::bit_width(span) + kBits - 1) / kBits;
  std::vector<std::array<size_t, kBuckets>> count(passes);
  for (auto& c : count) c.fill(0);
  for (uint64_t k : v) {
    uint64_t d = k - base;
    for (int p = 0; p < passes; p++) count[p][(d >> (p * kBits)) & (kBuckets - 1)]++;
  }
  std::unique_ptr<uint64_t[]> tmp(new uint64_t[n]);
  uint64_t* src = v.data();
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
  if (src != v.data()) std::memcpy(v.data(), src, n * sizeof(uint64_t));
}

void sortUnique(std::vector<uint64_t>& v) {
  if (!std::is_sorted(v.begin(), v.end()) &&
      !insertionSortBounded(v.data(), v.size(), 4 * v.size() + 1024)) {
    radixSort(v);
  }
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

bool packBarcode(std::string_view barcode, uint64_t& key) {
  const size_t n = barcode.size();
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
    std::vector<uint64_t> both(keys.size() + loose.size());
    both.erase(std::set_union(keys.begin(), keys.end(), loose.begin(), loose.end(), both.begin()),
               both.end());
    keys = std::move(both);
    added_.clear();
  }
  if (base_.empty()) {
    base_ = std::move(keys);
  } else if (!keys.empty()) {
    std::vector<uint64_t> merged(base_.size() + keys.size());
    merged.erase(std::set_union(base_.begin(), base_.end(), keys.begin(), keys.end(), merged.begin()),
                 merged.end());
    base_ = std::move(merged);
  }
  for (auto& s : batch.others_) others_.insert(std::move(s));
  batch.others_.clear();
}

size_t HistorySet::size() const { return base_.size() + added_.size() + others_.size(); }

}  // namespace norvu
