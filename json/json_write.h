// JSON text as the program writes it: compact, HTML-safe escaping (< > & as \u003c \u003e \u0026,
// U+2028/U+2029 escaped), raw UTF-8 otherwise, each invalid UTF-8 byte as \ufffd. The products
// file, /api/stats and every JSON reply share these rules.
#pragma once

#include <string>
#include <string_view>

namespace norvu {

// Appends s as a quoted JSON string.
void appendJSONString(std::string& out, std::string_view s);

}  // namespace norvu
