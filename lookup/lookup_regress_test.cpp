// Faults the fuzzers found in reading the central library's answers, kept as regression tests.
#include <gtest/gtest.h>

#include <string>

#include "lookup/central_library.h"

namespace norvu {
namespace {

// Bytes that are not UTF-8 inside the element (a GBK name, a stray continuation byte) must not
// hide the element: the record is found and decoded, each such byte becoming U+FFFD.
TEST(LookupRegress, RecordWithBytesThatAreNotUtf8IsStillFoundInItsElement) {
  const std::string json = "{\"retcode\":\"1\",\"item_name\":\"\xB4\xBF\",\"unit_no\":\"\x9B\"}";
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<string xmlns=\"http://tempuri.org/\">" +
      json + "</string>";
  EXPECT_EQ(answerJSONText(body), json);
  Result<RawResp> raw = decodeAnswer(body);
  ASSERT_TRUE(raw.ok()) << raw.error().message;
  EXPECT_EQ(raw->RetCode, "1");
  EXPECT_EQ(raw->ItemName, "\uFFFD\uFFFD");  // GBK for one character
  EXPECT_EQ(raw->UnitNo, "\uFFFD");
}

}  // namespace
}  // namespace norvu
