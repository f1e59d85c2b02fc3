// Barcode rules: EAN-13 check digits, splitting pasted lists, and the job's barcode list.
// A range job's list is not stored: its codes are produced as the feeder walks it, so a
// 5,000,000-body range costs a few bytes instead of 5,000,000 strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvu {

// The 13-digit EAN-13 code for a 12-digit body, or false for any other input (length counted in
// bytes).
bool ean13Check(std::string_view body, std::string& code);

// Every maximal run of ASCII digits, in text order; duplicates and leading zeros kept.
std::vector<std::string> sanitizeBarcodes(std::string_view text);

// The barcodes of one job, in job order.
class BarcodeList {
 public:
  BarcodeList() = default;
  // Every body from first to last inclusive (0 <= first <= last <= 999999999999), with its check
  // digit.
  static BarcodeList fromRange(int64_t first, int64_t last);
  static BarcodeList fromList(std::vector<std::string> codes);

  size_t size() const;
  // Whether a barcode may occur more than once: a pasted list may repeat one, a range never does.
  bool mayRepeat() const { return !isRange_; }
  // A range's first body (0 for a list).
  int64_t firstBody() const { return first_; }
  // The i-th barcode text, i < size().
  std::string at(size_t i) const;

 private:
  bool isRange_ = false;
  int64_t first_ = 0;
  int64_t count_ = 0;
  std::vector<std::string> codes_;
};

}  // namespace norvu
