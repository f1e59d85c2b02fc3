/*
 * Turns a product into JSON text by walking kProductFields, so the output order follows that
 * table.
 */
#include "records/product.h"

#include "json/json_write.h"

namespace norvu {

void appendProductJSON(std::string& out, const Product& p) {
  out.push_back('{');
  for (int i = 0; i < kProductFieldCount; i++) {
    if (i) out.push_back(',');
    out.push_back('"');
    // Keys are copied unescaped, so the table must hold none that needs escaping.
    out += kProductFields[i].key;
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
