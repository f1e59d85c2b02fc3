/*
 * Checks how barcode text becomes a number and how the history set behaves when filled, merged and
 * emptied. The conversion tests pin which texts ean13Body and packBarcode accept, and that
 * distinct texts keep distinct numbers. The set tests compare HistorySet with the exact texts put
 * into it, first one text at a time, then in bulk against a plain set of strings that goes through
 * the same changes. The random generators have fixed seeds, so a failure repeats on the same
 * standard library.
 */
#include "records/history.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ean13.h"

namespace norvu {
namespace {

using testing::ean13;

TEST(Ean13Body, RightCheckDigitOnly) {
  struct Case {
    std::string text;
    bool ok;
    uint64_t body;
  };
  // The slash and the colon are the ASCII neighbours of '0' and '9', so a digit range check that
  // is off by one at either end fails here.
  const std::vector<Case> cases = {
      {"6901028941068", true, 690102894106},
      {"4006381333931", true, 400638133393},
      {"0000000000000", true, 0},
      {"9999999999994", true, 999999999999},
      {"6901028941067", false, 0},  // wrong check digit
      {"6901028941069", false, 0},
      {"06901028941068", false, 0},  // 14 digits
      {"690102894106", false, 0},    // the body alone
      {"690102894106a", false, 0},
      {"6901028/41068", false, 0},
      {"690102:941068", false, 0},
      {" 901028941068", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t body = 0;
    EXPECT_EQ(ean13Body(c.text, body), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(body, c.body) << c.text;
    }
  }
  // Every body, through the whole range of its top bits, and each wrong check digit beside it.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; i++) {
    const uint64_t b = rng() % 1000000000000ULL;
    const std::string code = ean13(b);
    uint64_t got;
    ASSERT_TRUE(ean13Body(code, got)) << code;
    ASSERT_EQ(got, b);
    std::string wrong = code;
    // The added amount runs from 1 to 9, so modulo 10 it can't give the right digit back: with a
    // check digit of 8 and i = 4, 8 + 5 = 13 becomes 3.
    wrong[12] = static_cast<char>('0' + (code[12] - '0' + 1 + i % 9) % 10);
    ASSERT_FALSE(ean13Body(wrong, got)) << wrong;
  }
}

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
  // Two texts with the same key would collapse into one entry, so the size check below catches a
  // lost leading zero, such as "1" against "01".
  std::set<uint64_t> keys;
  for (const auto& t : texts) {
    uint64_t k;
    ASSERT_TRUE(packBarcode(t, k)) << t;
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), texts.size());
  // Eighteen digits are accepted above and nineteen refused here; the full-width digit is several
  // bytes, none of them an ASCII digit.
  for (std::string_view t : {"", "1234567890123456789", "12a4", " 1", "-1", "１", "690102894106a",
                             "6901028/41068", "690102:941068", "6901028941068\n"}) {
    uint64_t k;
    EXPECT_FALSE(packBarcode(t, k)) << t;
  }
}

// Each kind of text in its own store, and exact spelling throughout: a code with a right check
// digit, the same with a wrong one, with a leading zero, other digit strings, other text.
TEST(HistorySet, ExactTextInEveryStore) {
  HistorySet s;
  const std::vector<std::string> texts = {
      "6901028941068", "6901028941067",        "06901028941068", "690102894106",
      "abc",           "12345678901234567890", "条码",           "0"};
  for (const auto& t : texts) EXPECT_TRUE(s.insert(t)) << t;
  // A second insert of the same text must return false, whichever store holds it.
  for (const auto& t : texts) EXPECT_FALSE(s.insert(t)) << t;
  for (const auto& t : texts) EXPECT_TRUE(s.contains(t)) << t;
  // Near misses of stored texts: the same twelve digits with another check digit, one more zero, a
  // prefix, a trailing space.
  for (std::string_view t : {"6901028941069", "00", "ab", "6901028941068 "})
    EXPECT_FALSE(s.contains(t)) << t;
  EXPECT_EQ(s.size(), texts.size());
  for (const auto& t : texts) {
    EXPECT_TRUE(s.erase(t)) << t;
    EXPECT_FALSE(s.contains(t)) << t;
  }
  EXPECT_TRUE(s.empty());
}

// Bulk inserts in the orders the loader meets (sorted, locally shuffled as many workers finish,
// fully shuffled), across block boundaries, then merged with and subtracted from sets of one-by-
// one inserts; checked against a plain set of strings, before and after compact().
TEST(HistorySet, BulkMergeSubtractAgreeWithAPlainSet) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> sorted;
  // Steps of 3 from 7000 below 3 * 2^32: i = 2333 lands 1 below that multiple and i = 2334 lands 2
  // above it.
  for (uint64_t i = 0; i < 20000; i++) sorted.push_back((uint64_t{3} << 32) - 7000 + i * 3);
  for (uint64_t i = 0; i < 20000; i++) sorted.push_back(690100000000 + i);
  auto local = sorted, shuffled = sorted;
  for (size_t i = 0; i + 40 <= local.size(); i += 40) std::shuffle(&local[i], &local[i + 40], rng);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const auto* order : {&sorted, &local, &shuffled}) {
    HistorySet a;
    a.insertBodies(order->data(), order->size());
    a.insertBodies(order->data(), 500);  // repeats
    std::unordered_set<std::string> model;
    for (uint64_t b : *order) model.insert(ean13(b));
    // The model holds 40000 codes; counting the 500 repeats again would give 40500.
    ASSERT_EQ(a.size(), model.size());

    HistorySet b;
    std::unordered_set<std::string> modelB;
    for (int i = 0; i < 3000; i++) {
      // Bodies are drawn from a range of 40000 whose first half is already in `a`, so the merge
      // meets both duplicates and new codes.
      std::string t = i % 3 == 0   ? ean13(690100000000 + rng() % 40000)
                      : i % 3 == 1 ? std::to_string(rng() % 100000)
                                   : "x" + std::to_string(i);
      b.insert(t);
      modelB.insert(t);
    }
    // A second copy of b's texts, needed because the merge empties `b` and the subtraction below
    // still needs them.
    HistorySet c;
    for (const auto& t : modelB) c.insert(t);
    a.merge(std::move(b));
    model.insert(modelB.begin(), modelB.end());
    EXPECT_TRUE(b.empty());
    for (bool compacted : {false, true}) {
      if (compacted) a.compact();
      ASSERT_EQ(a.size(), model.size());
      for (uint64_t body : *order) ASSERT_TRUE(a.contains(ean13(body)));
      for (const auto& t : modelB) ASSERT_TRUE(a.contains(t)) << t;
    }
    a.subtract(c);
    // Every text of modelB is in the model after the merge, so the sizes subtract exactly,
    // including codes that `a` held before it.
    ASSERT_EQ(a.size(), model.size() - modelB.size());
    for (const auto& t : modelB) ASSERT_FALSE(a.contains(t)) << t;
    // Offset 40000 is one past the largest that could be drawn, so this code was never inserted.
    EXPECT_FALSE(a.contains(ean13(690100000000 + 40000)));
  }
}

}  // namespace
}  // namespace norvu
