// JSON text as the program writes it: compact, HTML-safe escaping (< > & as \u003c \u003e \u0026,
// U+2028/U+2029 escaped), raw UTF-8 otherwise, each invalid UTF-8 byte as \ufffd. The products
// file, /api/stats and every JSON reply share these rules.
#pragma once

#include <string>
#include <string_view>

#include "records/product.h"

namespace norvu {

// Appends s as a quoted JSON string.
void appendJSONString(std::string& out, std::string_view s);

// {"barcode":"...",...,"source":"..."} with the 13 keys in field order, no line feed.
void appendProductJSON(std::string& out, const Product& p);
// One products-file line: the product's JSON text followed by a line feed.
std::string productLine(const Product& p);

// {"running":false,"total":0,...,"history_count":0}
void appendStatsJSON(std::string& out, const Stats& s);

}  // namespace norvu
