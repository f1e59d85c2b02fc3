// The history set: every barcode that has received an answer. It only grows, may hold a hundred
// million entries, lives for the whole process and is tested once per barcode of every job.
//
// What range jobs write, and most of what lists hold, are 13-digit codes whose last digit is the
// right check digit of the first twelve. Such a code is kept as its 12-digit body (below 2^40) in
// compressed integer bitmaps, one per value of the body's top eight bits: a run of consecutive
// bodies costs a few bytes, a sparse spread two bytes a code. Any other text keeps its exact
// spelling in a hash set: digit strings of up to 18 digits packed into a 64-bit key (leading zeros
// kept), the rest as strings. Not thread-safe: the collector's mu guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_set.h"

struct roaring_bitmap_s;

namespace norvu {

class HistorySet {
 public:
  // Bodies are below 10^12, so their top eight of 40 bits take 233 values.
  static constexpr size_t kBodyBlocks = (uint64_t{999'999'999'999} >> 32) + 1;

  HistorySet();
  ~HistorySet();
  HistorySet(HistorySet&&) noexcept;
  HistorySet& operator=(HistorySet&&) noexcept;
  HistorySet(const HistorySet&) = delete;
  HistorySet& operator=(const HistorySet&) = delete;

  bool contains(std::string_view barcode) const;
  // True when the barcode was not in the set before.
  bool insert(std::string_view barcode);
  // Takes the barcode out; true when it was in. (The collector keeps two sets disjoint with it.)
  bool erase(std::string_view barcode);
  // Number of distinct barcodes.
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Many bodies at once (the loaders' path): no per-code answer, and codes that arrive nearly in
  // order go into the bitmaps at a few nanoseconds each.
  void insertBodies(const uint64_t* bodies, size_t n);
  // Every body from `first` to `last`, both included.
  void insertBodyRange(uint64_t first, uint64_t last);
  // Everything `other` holds joins this set; `other` is left empty.
  void merge(HistorySet&& other);
  // Everything `other` holds leaves this set.
  void subtract(const HistorySet& other);
  // After a bulk load: runs become intervals and spare capacity is given back.
  void compact();

  // The parts, for the snapshot file (history_snapshot.cpp).
  const roaring_bitmap_s* bodyBlock(size_t high) const { return bodies_[high].get(); }
  // Takes a block read back from a snapshot; the set must not hold that block yet.
  void adoptBodyBlock(size_t high, roaring_bitmap_s* block);
  const absl::flat_hash_set<uint64_t>& packed() const { return packed_; }
  const absl::flat_hash_set<std::string>& texts() const { return texts_; }
  void insertPacked(uint64_t key) { packed_.insert(key); }

 private:
  struct FreeBitmap {
    void operator()(roaring_bitmap_s* b) const;
  };
  using Bitmap = std::unique_ptr<roaring_bitmap_s, FreeBitmap>;

  roaring_bitmap_s* block(size_t high);

  std::array<Bitmap, kBodyBlocks> bodies_;
  // The bitmaps' count, taken again (a walk over their chunks) after bulk changes.
  mutable size_t bodyCount_ = 0;
  mutable bool countStale_ = false;
  absl::flat_hash_set<uint64_t> packed_;  // digit strings other than check-digit EAN-13 codes
  absl::flat_hash_set<std::string> texts_;
};

// The 12-digit body of a 13-digit code whose last digit is the right EAN-13 check digit of the
// other twelve; false for anything else.
bool ean13Body(std::string_view barcode, uint64_t& body);

// Packs a barcode of 1 to 18 ASCII digits into a key unique to its exact text; false otherwise.
bool packBarcode(std::string_view barcode, uint64_t& key);

}  // namespace norvu
