#include "records/product.h"

#include "json/json_write.h"

namespace norvu {

namespace {
template <class P, class S>
S& fieldOf(P& p, int i) {
  switch (i) {
    case 0: return p.Barcode;
    case 1: return p.Name;
    case 2: return p.Spec;
    case 3: return p.Unit;
    case 4: return p.Area;
    case 5: return p.Manufacturer;
    case 6: return p.License;
    case 7: return p.InPrice;
    case 8: return p.SellPrice;
    case 9: return p.Status;
    case 10: return p.RetMsg;
    case 11: return p.FetchedAt;
    default: return p.Source;
  }
}
}  // namespace

std::string& productField(Product& p, int i) { return fieldOf<Product, std::string>(p, i); }
const std::string& productField(const Product& p, int i) {
  return fieldOf<const Product, const std::string>(p, i);
}

void appendProductJSON(std::string& out, const Product& p) {
  out.push_back('{');
  for (int i = 0; i < kProductFieldCount; i++) {
    if (i) out.push_back(',');
    out.push_back('"');
    out += kProductKeys[i];
    out += "\":";
    appendJSONString(out, productField(p, i));
  }
  out.push_back('}');
}

std::string productLine(const Product& p) {
  std::string out;
  out.reserve(400);
  appendProductJSON(out, p);
  out.push_back('\n');
  return out;
}

}  // namespace norvu
