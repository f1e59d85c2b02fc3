// The record the whole program passes around: one product answer, as the products file, the
// recent list, the CSV export and the goods import all see it.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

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

// The one list of the record's fields: the JSON key of each (in the order the products file
// writes them and the CSV export shows them), its member, whether the console's table of recent
// results shows it (web/index.html's COLUMNS; a test holds the two together), and the column
// heading and width (in characters) of the Excel workbook export. Reading, writing, the products
// file's fast path, the CSV columns and the workbook's columns all run over this table.
struct ProductField {
  std::string_view key;
  std::string Product::*member;
  bool onConsole;
  std::string_view heading;
  double width;
};

inline constexpr ProductField kProductFields[] = {
    {"barcode", &Product::Barcode, true, "条码", 16},
    {"name", &Product::Name, true, "品名", 32},
    {"spec", &Product::Spec, true, "规格", 16},
    {"unit", &Product::Unit, true, "单位", 6},
    {"area", &Product::Area, true, "产地", 14},
    {"manufacturer", &Product::Manufacturer, false, "生产厂家", 30},
    {"license", &Product::License, false, "许可证号", 20},
    {"in_price", &Product::InPrice, true, "进价", 10},
    {"sell_price", &Product::SellPrice, true, "零售价", 10},
    {"status", &Product::Status, true, "状态", 8},
    {"retmsg", &Product::RetMsg, false, "返回信息", 30},
    {"fetched_at", &Product::FetchedAt, false, "采集时间", 26},
    {"source", &Product::Source, false, "来源", 40},
};

inline constexpr int kProductFieldCount = static_cast<int>(std::size(kProductFields));

// A member added to Product without its row here (or a row twice) fails to compile.
static_assert(sizeof(Product) == kProductFieldCount * sizeof(std::string),
              "every member of Product needs its row in kProductFields");
static_assert(
    [] {
      for (int i = 0; i < kProductFieldCount; i++)
        for (int j = 0; j < i; j++)
          if (kProductFields[i].member == kProductFields[j].member ||
              kProductFields[i].key == kProductFields[j].key)
            return false;
      return true;
    }(),
    "each member and each key stands in kProductFields once");

// Field i (in key order) of a product.
inline std::string& productField(Product& p, int i) { return p.*kProductFields[i].member; }
inline const std::string& productField(const Product& p, int i) {
  return p.*kProductFields[i].member;
}

// {"barcode":"...",...,"source":"..."} with every key in field order, no line feed.
void appendProductJSON(std::string& out, const Product& p);
// One products-file line: the product's JSON text followed by a line feed.
std::string productLine(const Product& p);

}  // namespace norvu
