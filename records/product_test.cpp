/*
 * Pins the exact bytes of one serialized product, with unfilled fields written as empty strings.
 */
#include "records/product.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(ProductLine, AllKeysInOrderAndOneLineFeed) {
  Product p;
  p.Barcode = "6901028941068";
  p.Name = "A&B";
  p.Status = "hit";
  EXPECT_EQ(productLine(p),
            R"({"barcode":"6901028941068","name":"A\u0026B","spec":"","unit":"","area":"",)"
            R"("manufacturer":"","license":"","in_price":"","sell_price":"","status":"hit",)"
            R"("retmsg":"","fetched_at":"","source":""})"
            "\n");
}

}  // namespace
}  // namespace norvu
