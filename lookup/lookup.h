// The pieces of one central-library lookup that need no network: building the signed URL, taking
// the JSON record out of the service's XML answer, decoding it and turning it into a Product.
// lookupOnce and lookup (lookup.cpp) put them together around the client.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "lookup/lookup_client.h"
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

// What an attempt's HTTP answer said beyond its body: its status (0 when no answer came) and its
// Retry-After value as sent ("" when none).
struct AnswerHead {
  long status = 0;
  std::string retryAfter;
};

// Paces the attempts of the lookups that share it (auto_throttle): every attempt, a retry too,
// waits until the pacer admits it, and the pacer learns what each answer said.
class LookupPacer {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~LookupPacer() = default;
  // Waits until an attempt may start; its start, or nullopt when `cancel` fired first.
  virtual std::optional<Clock::time_point> admit(const CancelToken& cancel) = 0;
  // The answer to an attempt started at `startedAt`; returns the least wait before the same
  // barcode's next attempt.
  virtual std::chrono::milliseconds answered(Clock::time_point startedAt,
                                             const AnswerHead& head) = 0;
};

// One attempt: the signed GET for the barcode under the account id `sdogID`, through `client`,
// and its answer read into a record. A request the cancel signal aborts is an Error. A failure's
// kind goes to `kind` when one is given, the answer's status and Retry-After to `head`.
Result<Product> lookupOnce(LookupClient& client, const std::string& sdogID,
                           const CancelToken& cancel, const std::string& barcode,
                           FailureKind* kind = nullptr, AnswerHead* head = nullptr);

// Up to four attempts, 0.5 s, 1 s and 2 s apart; answers of every status are final, only failures
// are retried. Once the cancel signal fires, no new attempt starts and the wait ends at once.
// A failure's kind (that of the last attempt) goes to `kind` when one is given.
// With a `pacer`, every attempt waits for it first, a retry waits at least what the pacer
// returned for the answer before it, and up to eight 429 or 503 answers are retried without
// using up an attempt.
Result<Product> lookup(LookupClient& client, const std::string& sdogID, const CancelToken& cancel,
                       const std::string& barcode, FailureKind* kind = nullptr,
                       LookupPacer* pacer = nullptr);

}  // namespace norvu
