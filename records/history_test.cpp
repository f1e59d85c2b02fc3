#include "records/history.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(PackBarcode, EveryDigitTextHasItsOwnKey) {
  const std::vector<std::string> texts = {"0",
                                          "00",
                                          "000",
                                          "1",
                                          "01",
                                          "001",
                                          "10",
                                          "9",
                                          "99",
                                          "6901028941068",
                                          "06901028941068",
                                          "0000000000000",
                                          "9999999999999",
                                          "00000000000000000",
                                          "000000000000000000",
                                          "999999999999999999",
                                          "99999999999999999"};
  std::set<uint64_t> keys;
  for (const auto& t : texts) {
    uint64_t k;
    ASSERT_TRUE(packBarcode(t, k)) << t;
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), texts.size());
  for (std::string_view t : {"", "1234567890123456789", "12a4", " 1", "-1", "１", "690102894106a",
                             "6901028/41068", "690102:941068", "6901028941068\n"}) {
    uint64_t k;
    EXPECT_FALSE(packBarcode(t, k)) << t;
  }
}

// Codes of one length keep their numeric order and distance (the loaders rely on range jobs'
// output arriving nearly sorted).
TEST(PackBarcode, SameLengthKeepsNumericOrder) {
  uint64_t zero;
  ASSERT_TRUE(packBarcode("0000000000000", zero));
  std::mt19937_64 rng(3);
  for (int i = 0; i < 1000; i++) {
    uint64_t v = rng() % 10000000000000ULL;
    std::string text = std::to_string(v);
    text.insert(0, 13 - text.size(), '0');
    uint64_t k;
    ASSERT_TRUE(packBarcode(text, k)) << text;
    EXPECT_EQ(k - zero, v) << text;
  }
}

TEST(HistorySet, ExactTextCounts) {
  HistorySet s;
  EXPECT_TRUE(s.insert("6901028941068"));
  EXPECT_FALSE(s.insert("6901028941068"));
  EXPECT_FALSE(s.contains("06901028941068"));
  EXPECT_TRUE(s.insert("06901028941068"));
  EXPECT_TRUE(s.insert("abc"));
  EXPECT_TRUE(s.insert("12345678901234567890"));  // too long to pack
  EXPECT_FALSE(s.insert("abc"));
  EXPECT_TRUE(s.contains("12345678901234567890"));
  EXPECT_EQ(s.size(), 4u);
}

TEST(HistorySet, MergeJoinsBaseDeltaAndBatch) {
  HistorySet s;
  HistorySet::Batch first;
  for (auto b : {"3", "1", "2", "2"}) first.add(b);
  s.merge(std::move(first));
  s.insert("5");  // one by one, beside the base
  s.insert("x");
  EXPECT_FALSE(s.insert("1"));

  HistorySet::Batch second;
  for (auto b : {"5", "4", "1", "x", "y", "y", "01"}) second.add(b);
  s.merge(std::move(second));
  EXPECT_EQ(s.size(), 8u);  // 1 2 3 4 5 01 x y
  for (auto b : {"1", "2", "3", "4", "5", "01", "x", "y"}) EXPECT_TRUE(s.contains(b)) << b;
  EXPECT_FALSE(s.contains("6"));
  EXPECT_FALSE(s.insert("5"));
  EXPECT_TRUE(s.insert("6"));
  EXPECT_EQ(s.size(), 9u);
}

// Large batches in the orders the loaders meet: sorted, locally shuffled (many workers), a few
// far behind, and fully shuffled. Once as EAN-13 codes of one range (dense keys), once mixed
// with other lengths so the keys spread over many bits.
TEST(HistorySet, LargeBatchesInAnyOrder) {
  std::mt19937_64 rng(7);
  std::vector<std::string> dense;
  for (int i = 0; i < 30000; i++) dense.push_back(std::to_string(6901000000000LL + i * 7));
  auto mixed = dense;
  for (int i = 0; i < 3000; i++) mixed.push_back(std::to_string(rng() % 1000000000000000000ULL));
  for (int i = 0; i < 3000; i++) mixed.push_back(std::string(1 + i % 5, '0') + std::to_string(i));

  for (const std::vector<std::string>* codes : {&dense, &mixed}) {
    std::set<std::string> distinct(codes->begin(), codes->end());
    auto near = *codes, local = *codes, late = *codes, shuffled = *codes;
    for (size_t i = 0; i + 3 <= near.size(); i += 3) std::shuffle(&near[i], &near[i + 3], rng);
    for (size_t i = 0; i + 40 <= local.size(); i += 40)
      std::shuffle(&local[i], &local[i + 40], rng);
    // In order but for a few that come much later (retried lookups).
    for (size_t i = 0; i + 2000 < late.size(); i += 499)
      std::rotate(&late[i], &late[i + 1], &late[i + 2000]);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    using Codes = const std::vector<std::string>*;
    for (Codes order : std::initializer_list<Codes>{codes, &near, &local, &late, &shuffled}) {
      HistorySet s;
      s.insert((*codes)[5]);
      s.insert("1");
      HistorySet::Batch b;
      for (const auto& c : *order) b.add(c);
      for (int i = 0; i < 100; i++) b.add((*order)[i]);  // repeats
      s.merge(std::move(b));
      ASSERT_EQ(s.size(), distinct.size() + 1);
      for (const auto& c : distinct) ASSERT_TRUE(s.contains(c)) << c;
      EXPECT_FALSE(s.contains("6901000000001"));
    }
  }
}

}  // namespace
}  // namespace norvu
