// Any bytes must read the same through the fast path and the general reader, and the
// barcode-only reading must stop at the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "records/products_reader.h"

using norvu::Product;
using norvu::ProductsReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ProductsReader fast(text), general(text), barcodes(text);
  general.disableFastPath();
  Product a, b;
  std::string code;
  for (;;) {
    bool more = fast.next(a);
    if (more != general.next(b) || more != barcodes.nextBarcode(code)) std::abort();
    if (!more) break;
    if (!(a == b) || code != a.Barcode) std::abort();
  }
  return 0;
}
