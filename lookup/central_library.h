// The central library's lookup service, the one service the program asks: the signed URL of a
// barcode, the JSON record taken out of the service's XML answer, decoded and turned into a
// Product. CentralLibrary puts them together as the protocol the lookup loop drives
// (lookup_protocol.h); the other pieces are out in the open for the tests, the fake library's
// test and the fuzzer.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "client/failure_kind.h"
#include "lookup/lookup_protocol.h"
#include "records/product.h"

namespace norvu {

// The host name of the lookup service, fixed at build time; also the `source` of every record.
inline constexpr const char* lookupHost = NORVU_LOOKUP_HOST;

inline constexpr const char* kLookupPath = "/nvGoodsService/nvMessage.asmx/GetGoodsinfo";

// The service's answer record: eleven text fields, empty when absent or null.
struct RawResp {
  std::string RetCode;    // retcode: exactly "1" means found
  std::string RetMsg;     // retmsg
  std::string Barcode;    // barcode (echo, unused)
  std::string ItemName;   // item_name
  std::string UnitNo;     // unit_no
  std::string ItemSize;   // item_size
  std::string ItemArea;   // item_area
  std::string BirthCom;   // birth_com
  std::string BirthDoc;   // birth_doc
  std::string InPrice;    // inprice
  std::string SellPrice;  // sellprice
};

// Escapes a query key or value: ASCII letters, digits and -_.~ stay, a space becomes '+', every
// other byte becomes %XX with upper-case hex digits.
std::string queryEscape(std::string_view s);

// key=value pairs joined by '&', keys in ascending byte order (stable for equal keys).
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> params);

// The signed lookup URL for one barcode, given the account id and the timestamp text of this
// attempt (see timestampText): http://<lookupHost>/nvGoodsService/...?barcode=...&sparm4=
std::string lookupURL(const std::string& sdogID, const std::string& barcode,
                      const std::string& timestamp);

// The JSON text inside an answer body: from the end of the first opening tag starting with
// "<string" to the last "</string>" after it, or the whole body when there is no such element.
// XML character references are left as they are.
std::string_view answerJSONText(std::string_view body);

// Decodes an answer body into a RawResp; on failure the error text is
// "parse: <reader's description> (body=<first 120 characters of the whole body>)".
Result<RawResp> decodeAnswer(std::string_view body);

// The record for one answer: status hit/miss/invalid, the product fields of a hit trimmed, the
// asked barcode, the untrimmed message, the given time and lookupHost as source.
Product productFromAnswer(const RawResp& r, const std::string& barcode, std::string fetchedAt);

// The lookups of one job under one account id. The account id's digest and the escaped fixed part
// of the query are worked out once, the timestamp text once per second: a job asks thousands of
// times a second with the same account, and the URL is the same text lookupURL builds. The status
// of an answer is not judged: an error page fails to decode on its own, and a valid record under
// any status is still an answer; the status only names a failure's kind.
class CentralLibrary final : public LookupProtocol {
 public:
  explicit CentralLibrary(const std::string& sdogID);
  void request(const std::string& barcode, std::chrono::system_clock::time_point now,
               std::string& url) override;
  Result<Product> decode(long status, std::string_view body, const std::string& barcode,
                         const std::string& fetchedAt, FailureKind& kind) override;

 private:
  void setSecond(std::time_t second);
  std::string afterBarcode_;  // "&barcodetype=...&sdogid=...&sparm1=<digest>&sparm2="
  std::string timestamp_;     // of second_
  std::string sparm3_;        // "&sparm3=<first ten characters of timestamp_>&sparm4="
  std::time_t second_ = -1;
  std::string signInput_;  // barcode + timestamp, reused
};

// What a loop asks the central library through: a CentralLibrary of its own under the account id.
ProtocolMaker centralLibrary(std::string sdogID);

}  // namespace norvu
