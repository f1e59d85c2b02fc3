// The history set: every barcode that has received an answer. It only grows, may hold tens of
// millions of entries, and is tested once per barcode of every job.
//
// Digit strings of up to 18 digits (all real barcodes) are packed into one 64-bit key that keeps
// their exact text (leading zeros included); anything else is kept as a string. Keys loaded in
// bulk live in a sorted vector (8 bytes each, built by sorting, which is far cheaper than hashing
// millions of random inserts); keys added one by one while jobs run live in a hash set beside it.
// Not thread-safe: the collector's mu guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"

namespace norvu {

class HistorySet {
 public:
  // Keys gathered outside the collector's lock (by the loaders), merged under it in one step.
  class Batch {
   public:
    void add(std::string_view barcode);
    size_t size() const { return keys_.size() + others_.size(); }
    // Room for n packed keys, so that a loader that can estimate its count grows no vector.
    void reserve(size_t n);
    // Sorts and de-duplicates the keys (merge does it otherwise), so that a loader can do the
    // heavy part before it takes the collector's lock.
    void prepare();

   private:
    friend class HistorySet;
    std::vector<uint64_t> keys_;  // sorted and unique once prepared_
    std::vector<std::string> others_;
    bool prepared_ = false;
  };

  bool contains(std::string_view barcode) const;
  // True when the barcode was not in the set before.
  bool insert(std::string_view barcode);
  void merge(Batch&& batch);
  // Number of distinct barcodes.
  size_t size() const;

 private:
  std::vector<uint64_t> base_;           // sorted, unique
  absl::flat_hash_set<uint64_t> added_;  // disjoint from base_
  absl::flat_hash_set<std::string> others_;
};

// Packs a barcode of 1 to 18 ASCII digits into a key unique to its exact text; false otherwise.
bool packBarcode(std::string_view barcode, uint64_t& key);

}  // namespace norvu
