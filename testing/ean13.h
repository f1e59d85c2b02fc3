// The EAN-13 code of a 12-digit body, worked out digit by digit: the plain reference the tests of
// the word-at-a-time code (the history set, the collected.txt reader, the snapshot) check against.
#pragma once

#include <cstdint>
#include <string>

namespace norvu::testing {

inline std::string ean13(uint64_t body) {
  std::string d = std::to_string(body);
  d.insert(0, 12 - d.size(), '0');
  int sum = 0;
  for (int i = 0; i < 12; i++) sum += (d[i] - '0') * (i % 2 ? 3 : 1);
  return d + static_cast<char>('0' + (10 - sum % 10) % 10);
}

}  // namespace norvu::testing
