// The record the whole program passes around: one product answer, as the products file, the
// recent list, the CSV export and the goods import all see it.
#pragma once

#include <string>

namespace norvu {

// One product record: a line of the products file, an entry of the recent list, a CSV row.
// Every field is UTF-8 text; an unfilled field is "". Field order is the JSON key order.
struct Product {
  std::string Barcode;       // barcode
  std::string Name;          // name
  std::string Spec;          // spec
  std::string Unit;          // unit
  std::string Area;          // area
  std::string Manufacturer;  // manufacturer
  std::string License;       // license
  std::string InPrice;       // in_price
  std::string SellPrice;     // sell_price
  std::string Status;        // status: "hit", "miss", "invalid" or "error"
  std::string RetMsg;        // retmsg
  std::string FetchedAt;     // fetched_at
  std::string Source;        // source

  bool operator==(const Product&) const = default;
};

inline constexpr int kProductFieldCount = 13;
// JSON keys in field order.
inline constexpr const char* kProductKeys[kProductFieldCount] = {
    "barcode", "name",   "spec",   "unit",       "area",   "manufacturer", "license",
    "in_price", "sell_price", "status", "retmsg", "fetched_at", "source"};

// Field i (in key order) of a product.
std::string& productField(Product& p, int i);
const std::string& productField(const Product& p, int i);

// {"barcode":"...",...,"source":"..."} with the 13 keys in field order, no line feed.
void appendProductJSON(std::string& out, const Product& p);
// One products-file line: the product's JSON text followed by a line feed.
std::string productLine(const Product& p);

}  // namespace norvu
