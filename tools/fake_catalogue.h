// The fake central library's "companies" catalogue: which bodies are products, modelled on how
// codes are handed out. A company gets a block of item references (1,000, 10,000 or 100,000
// bodies, by the length of its company prefix) and numbers its products itself from the low end
// of the block, in sequence, leaving a short gap now and then (a product withdrawn, a number kept
// back) and, rarely, a longer one. Most blocks belong to no company at all. Everything follows
// from the seed, so a run can be repeated and a benchmark can count the products it should find.
//
// The collector knows nothing of this: it is here so that tests and benchmarks of its range jobs
// meet a library whose hits lie where a real one's do.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace norvu::fake {

class CompanyCatalogue {
 public:
  explicit CompanyCatalogue(uint64_t seed) : seed_(seed) {}

  // Whether the 12-digit body (as a number) is a product.
  bool isHit(int64_t body) const {
    for (const Level& level : kLevels) {
      const int64_t block = body / level.size;
      if (unit(block, level.size, 1) < level.liveShare)
        return isProduct(block, level, body % level.size);
    }
    return false;
  }

 private:
  struct Level {
    int64_t size;          // bodies in a block of this level
    double liveShare;      // share of this level's blocks (not inside a live larger one) in use
    double fewestNumbers;  // the smallest count of numbers a company of this level uses
  };
  // Largest first: a body inside a live 100,000-block belongs to that company.
  static constexpr Level kLevels[] = {{100000, 0.02, 100}, {10000, 0.05, 20}, {1000, 0.12, 4}};
  // The long tail of how many numbers a company has used: P(more than x) = (fewest / x)^0.8.
  static constexpr double kTail = 0.8;
  static constexpr double kShortGapStart = 0.03;  // chance a short gap (1-5 numbers) starts here
  static constexpr int kShortGapMax = 5;
  static constexpr int kLongGap = 32;             // a run of numbers left out, now and then
  static constexpr double kLongGapShare = 0.005;  // share of 32-number stretches left out

  static uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
  }
  // A number in [0, 1) drawn from the seed and the three keys.
  double unit(int64_t a, int64_t b, uint64_t salt) const {
    const uint64_t h =
        mix(mix(mix(seed_ ^ salt) ^ static_cast<uint64_t>(a)) ^ static_cast<uint64_t>(b));
    return static_cast<double>(h >> 11) / 9007199254740992.0;
  }

  // The numbers a live block's company has used so far, from the block's start.
  int64_t usedNumbers(int64_t block, const Level& level) const {
    const double u = std::max(unit(block, level.size, 2), 1e-12);
    const double used = level.fewestNumbers / std::pow(u, 1.0 / kTail);
    return static_cast<int64_t>(std::min(used, static_cast<double>(level.size)));
  }

  bool inShortGap(int64_t block, int64_t offset) const {
    for (int64_t start = std::max<int64_t>(1, offset - kShortGapMax + 1); start <= offset;
         ++start) {
      if (unit(block, start, 3) >= kShortGapStart) continue;
      const int64_t length = 1 + static_cast<int64_t>(unit(block, start, 4) * kShortGapMax);
      if (start + length > offset) return true;
    }
    return false;
  }

  bool inLongGap(int64_t block, int64_t offset) const {
    const int64_t stretch = offset / kLongGap;
    return stretch > 0 && unit(block, stretch, 5) < kLongGapShare;
  }

  bool isProduct(int64_t block, const Level& level, int64_t offset) const {
    return offset < usedNumbers(block, level) && !inShortGap(block * level.size, offset) &&
           !inLongGap(block * level.size, offset);
  }

  uint64_t seed_;
};

}  // namespace norvu::fake
