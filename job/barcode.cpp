// Barcode rules. A range job never materialises its codes: BarcodeList keeps the first body and
// the count and formats the i-th code when the feeder asks for it, so even the largest range
// (5,000,000 bodies) starts at once and costs no memory. A pasted list is kept as given.
#include "job/barcode.h"

#include <utility>

namespace norvu {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ean13Check(std::string_view body, std::string& code) {
  code.clear();
  if (body.size() != 12) return false;
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) {
    if (!isDigit(body[i])) return false;
    int digit = body[i] - '0';
    sum += (i % 2 == 0) ? digit : 3 * digit;
  }
  code.reserve(13);
  code.assign(body);
  code.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return true;
}

std::vector<std::string> sanitizeBarcodes(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    size_t begin = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    out.emplace_back(text.substr(begin, i - begin));
  }
  return out;
}

BarcodeList BarcodeList::fromRange(int64_t first, int64_t last) {
  BarcodeList list;
  list.isRange_ = true;
  list.first_ = first;
  list.count_ = last - first + 1;
  return list;
}

BarcodeList BarcodeList::fromList(std::vector<std::string> codes) {
  BarcodeList list;
  list.codes_ = std::move(codes);
  return list;
}

size_t BarcodeList::size() const { return isRange_ ? static_cast<size_t>(count_) : codes_.size(); }

std::string BarcodeList::at(size_t i) const {
  if (!isRange_) return codes_[i];
  // The body as exactly 12 decimal digits, zero-padded on the left.
  char body[12];
  int64_t value = first_ + static_cast<int64_t>(i);
  for (int pos = 11; pos >= 0; --pos) {
    body[pos] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  std::string code;
  ean13Check(std::string_view(body, sizeof body), code);  // always succeeds for 12 digits
  return code;
}

}  // namespace norvu
