// Test data of realistic size and shape for the history benchmarks and the start-up script:
// collected.txt as a range job with many workers writes it, and a products file of hit records
// with Chinese texts (about 337 bytes a line).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "records/product.h"

namespace norvu::bench {

// The EAN-13 code of a 12-digit body.
inline std::string ean13(uint64_t body) {
  char digits[14];
  std::snprintf(digits, sizeof digits, "%012llu", static_cast<unsigned long long>(body));
  int sum = 0;
  for (int i = 0; i < 12; i++) sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
  digits[12] = static_cast<char>('0' + (10 - sum % 10) % 10);
  digits[13] = 0;
  return digits;
}

// n codes of consecutive bodies in the order 20 workers finish them: each a few places off its
// turn, one in a thousand much later (a lookup that needed retries). With `spacing` above 1 the
// i-th body lies somewhere in [first + i * spacing, first + (i + 1) * spacing): a sparse history,
// one body in `spacing` taken.
inline bool writeCollected(const std::string& path, uint64_t n, uint64_t firstBody = 690100000000,
                           uint64_t spacing = 1) {
  std::mt19937_64 rng(42);
  std::vector<std::pair<uint64_t, uint64_t>> order(n);
  for (uint64_t i = 0; i < n; i++) {
    uint64_t lag = rng() % 40;
    if (rng() % 1000 == 0) lag += rng() % 5000;
    order[i] = {i + lag, i};
  }
  std::sort(order.begin(), order.end());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  for (const auto& [when, i] : order) {
    const uint64_t body = firstBody + i * spacing + (spacing > 1 ? (i * 2654435761u) % spacing : 0);
    std::string line = ean13(body);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0;
}

inline Product sampleProduct(uint64_t i) {
  static const char* const names[] = {"农夫山泉饮用天然水", "康师傅红烧牛肉面", "伊利纯牛奶",
                                      "可口可乐零度汽水",   "洽洽香瓜子",       "蒙牛特仑苏有机奶"};
  static const char* const makers[] = {"农夫山泉股份有限公司", "康师傅控股有限公司",
                                       "伊利实业集团股份有限公司", "可口可乐装瓶商有限公司"};
  static const char* const areas[] = {"浙江省杭州市", "天津市西青区", "内蒙古包头市",
                                      "广东省东莞市"};
  Product p;
  p.Barcode = ean13(690100000000 + i);
  p.Name = names[i % 6];
  p.Spec = std::to_string(250 + i % 500) + "ml";
  p.Unit = i % 3 ? "瓶" : "箱";
  p.Area = areas[i % 4];
  p.Manufacturer = makers[i % 4];
  p.License = "SC1063301" + std::to_string(10000000 + i % 90000000);
  p.InPrice = std::to_string(1 + i % 50) + "." + std::to_string(i % 10) + "0";
  p.SellPrice = std::to_string(2 + i % 60) + ".50";
  p.Status = "hit";
  p.RetMsg = i % 2 ? "" : "ok";
  p.FetchedAt = "2025-01-31T14:05:09+08:00";
  p.Source = "central-library.example.com";
  return p;
}

inline bool writeProducts(const std::string& path, uint64_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::string line;
  for (uint64_t i = 0; i < n; i++) {
    line.clear();
    appendProductJSON(line, sampleProduct(i));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0;
}

}  // namespace norvu::bench
