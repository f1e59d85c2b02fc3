// The console's list of the latest outcomes, oldest first, and the failure kind of each (None for
// an answer). It is a fixed ring whose entries keep their text buffers: a record is copied into
// the buffers of the entry it replaces, which allocates nothing once they are big enough. At
// thousands of lookups a second, a list that allocated a node per record, or took over the
// record's buffers, passed memory from one loop's thread to the other's; glibc then locks the
// owning thread's allocator on every reuse, and the two loops spent more time waiting for each
// other inside malloc than on their own work.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "client/failure_kind.h"
#include "records/product.h"

namespace norvu {

template <size_t N>
class RecentList {
 public:
  // Adds the newest entry; beyond N the oldest gives way.
  void push(const Product& p, FailureKind kind) {
    const size_t at = (first_ + size_) % N;
    products_[at] = p;
    kinds_[at] = kind;
    if (size_ < N) {
      ++size_;
    } else {
      first_ = (first_ + 1) % N;
    }
  }

  void clear() { first_ = size_ = 0; }
  size_t size() const { return size_; }

  // Copies of the entries, oldest first.
  void copyTo(std::vector<Product>& products, std::vector<FailureKind>& kinds) const {
    products.clear();
    kinds.clear();
    for (size_t i = 0; i < size_; ++i) {
      products.push_back(products_[(first_ + i) % N]);
      kinds.push_back(kinds_[(first_ + i) % N]);
    }
  }

 private:
  std::array<Product, N> products_{};
  std::array<FailureKind, N> kinds_{};
  size_t first_ = 0;
  size_t size_ = 0;
};

}  // namespace norvu
