// The barcode rules on arbitrary input: the splitter of pasted lists against the pattern that
// defines it ("[^0-9]+" over bytes), the check digit against its definition, and a range list's
// codes against the check digit of each zero-padded body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "job/barcode.h"

namespace {

// Aborts instead of returning a failure, because the fuzzer keeps an input as a finding only when
// the process dies on it; the message on stderr tells which rule broke.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "barcode_fuzz: %s\n", what);
  std::abort();
}

// The reference splitter: cuts the text at each match of the separator pattern and drops empty
// pieces, so its result can be compared with sanitizeBarcodes element by element.
std::vector<std::string> splitByPattern(std::string_view text) {
  static const re2::RE2 sep("([^0-9]+)", [] {
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingLatin1);  // every byte is one character
    return o;
  }());
  std::vector<std::string> out;
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece gap;
  // Each match consumes at least one byte, so the loop ends. For "12a34" the first match is "a",
  // two bytes past before, which yields "12"; the rest, "34", holds no separator and is taken
  // whole.
  while (!rest.empty()) {
    const char* before = rest.data();
    if (!re2::RE2::FindAndConsume(&rest, sep, &gap)) {
      out.emplace_back(rest.data(), rest.size());
      break;
    }
    // A separator at the very start leaves no bytes before it, and no empty code may come out.
    if (gap.data() > before) out.emplace_back(before, static_cast<size_t>(gap.data() - before));
  }
  return out;
}

// Tests the sum with the check digit included instead of recomputing that digit: 6901028941068
// gives 26 + 3 * 28 = 110, a multiple of 10.
bool validCode(const std::string& code) {
  if (code.size() != 13) return false;
  int sum = 0;
  for (size_t i = 0; i < 13; ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
    sum += (code[i] - '0') * (i % 2 ? 3 : 1);
  }
  return sum % 10 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(norvu::sanitizeBarcodes(text) == splitByPattern(text),
        "splitting differs from the pattern");

  std::string code;
  const bool twelveDigits =
      size == 12 && text.find_first_not_of("0123456789") == std::string_view::npos;
  check(norvu::ean13Check(text, code) == twelveDigits, "check digit accepted or refused wrongly");
  if (twelveDigits) check(validCode(code) && code.compare(0, 12, text) == 0, "a wrong check digit");

  if (size >= 8) {
    uint64_t raw = 0;
    std::memcpy(&raw, data, 8);
    // The remainder keeps the body within twelve digits, as fromRange requires.
    const int64_t first = static_cast<int64_t>(raw % 1000000000000ull);
    // The top byte adds 0 to 7 further bodies, so ranges stay short; the cap keeps last from
    // growing to thirteen digits.
    const int64_t last =
        std::min<int64_t>(first + static_cast<int64_t>(raw >> 56) % 8, 999999999999);
    const norvu::BarcodeList list = norvu::BarcodeList::fromRange(first, last);
    check(list.size() == static_cast<size_t>(last - first + 1), "range list of the wrong size");
    for (size_t i = 0; i < list.size(); ++i) {
      char body[16];
      std::snprintf(body, sizeof body, "%012lld",
                    static_cast<long long>(first + static_cast<int64_t>(i)));
      std::string want;
      norvu::ean13Check(body, want);
      check(list.at(i) == want, "a range code differs from its body's check digit");
    }
  }
  return 0;
}
