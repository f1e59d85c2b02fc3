/*
 * Checks the barcode rules with fixed examples: check digits and refusals, the splitting of pasted
 * text, and the codes of range and pasted lists. The expected codes are written out in full, so
 * the tests do not lean on the arithmetic they check. Range lists are read through at(), which
 * also exercises the zero-padding of small bodies.
 */
#include "job/barcode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Ean13Check, ComputesTheCheckDigitOrRefuses) {
  struct Case {
    std::string body;
    bool ok;
    std::string code;
  };
  // The all-zero body has the sum 0, where 10 - 0 must wrap to the digit 0 and not give 10. Twelve
  // nines sum to 54 + 162 = 216, which gives 4.
  const Case cases[] = {
      {"690102894106", true, "6901028941068"},
      {"692020288888", true, "6920202888883"},
      {"000000000000", true, "0000000000000"},
      {"999999999999", true, "9999999999994"},
      {"69010289410", false, ""},               // 11 digits
      {"6901028941068", false, ""},             // 13 digits
      {"69010289 106", false, ""},              // a space
      {"69010289a106", false, ""},              // a letter
      {"６９０１０２８９４１０６", false, ""},  // 12 full-width digits are 36 bytes
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that a refusal which left the old text in place would show.
    std::string code = "stale";
    EXPECT_EQ(ean13Check(c.body, code), c.ok) << c.body;
    EXPECT_EQ(code, c.code) << c.body;
  }
}

TEST(SanitizeBarcodes, TakesEveryRunOfAsciiDigits) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"6901028941068\n6920202888883", {"6901028941068", "6920202888883"}},
      {"6901028941068\r\n6920202888883\r\n", {"6901028941068", "6920202888883"}},
      {"12a34", {"12", "34"}},
      {" , ,, ", {}},
      {"", {}},
      {"123;123", {"123", "123"}},
      {"0690", {"0690"}},
      {"１２３", {}},            // full-width digits separate, never count
      {"12，34", {"12", "34"}},  // full-width comma
      {"1\xff\xfe"
       "2",
       {"1", "2"}},  // invalid UTF-8 separates too
      {"123456789012345678901234567890", {"123456789012345678901234567890"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeBarcodes(c.text), c.want) << c.text;
}

// Walks the list by index up to size(), the way at() requires, so a wrong count shows up as
// missing or extra codes.
std::vector<std::string> codesOf(const BarcodeList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i) out.push_back(list.at(i));
  return out;
}

TEST(BarcodeList, RangeEnumeratesBodiesWithCheckDigits) {
  EXPECT_THAT(codesOf(BarcodeList::fromRange(690100000000, 690100000002)),
              ElementsAre("6901000000004", "6901000000011", "6901000000028"));
  // The last body digit weighs 3: body 1 sums to 3 and gets 7, body 2 sums to 6 and gets 4.
  EXPECT_THAT(codesOf(BarcodeList::fromRange(0, 2)),
              ElementsAre("0000000000000", "0000000000017", "0000000000024"));
  EXPECT_THAT(codesOf(BarcodeList::fromRange(690102894106, 690102894106)),
              ElementsAre("6901028941068"));

  // Reads the last code directly, without walking the range. Body 000004999999 sums to 27 + 3 * 31
  // = 120, so its check digit is 0.
  auto big = BarcodeList::fromRange(0, 4999999);
  EXPECT_EQ(big.size(), 5000000u);
  EXPECT_EQ(big.at(4999999), "0000049999990");
  EXPECT_EQ(BarcodeList::fromRange(999999999999, 999999999999).at(0), "9999999999994");
}

// Pasted codes are neither checked nor completed: short ones, leading zeros and repeats come back
// unchanged.
TEST(BarcodeList, PastedListKeptAsGiven) {
  EXPECT_THAT(codesOf(BarcodeList::fromList({"0690", "12", "0690"})),
              ElementsAre("0690", "12", "0690"));
  EXPECT_THAT(codesOf(BarcodeList()), IsEmpty());
}

}  // namespace
}  // namespace norvu
