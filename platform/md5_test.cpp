/*
 * Compares md5hex with fixed digests, so whichever implementation is linked must give the same
 * lower-case text.
 */
#include "platform/md5.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

TEST(Md5Test, KnownDigests) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"中心库", "7739e05240f4ff10a65a476baec1471c"},  // the UTF-8 bytes are digested
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the printed input tells which one
  // failed.
  for (const Case& c : cases) EXPECT_EQ(md5hex(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace norvu
