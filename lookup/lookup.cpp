// One lookup at the central library: a signed GET, the JSON record taken out of the XML answer,
// classified into a Product; and the retry loop around it. The request and the reading of the
// answer are fixed by the service; everything else here is plumbing.
#include "lookup/lookup.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>

#include "base/hex.h"
#include "base/unicode_text.h"
#include "json/json_read.h"
#include "platform/clock.h"
#include "platform/md5.h"

namespace norvu {
namespace {

// The answer element. Greedy and dot-matches-newline: the group runs from the first opening tag
// to the LAST closing tag, so an answer with two elements fails to decode rather than being
// half-read. Built on first use, before the first request completes, and only read afterwards
// (function-local statics are initialised exactly once even with 20 workers racing).
// Matched over bytes: in UTF-8 mode RE2's "." and "[^>]" do not match bytes that are not valid
// UTF-8, so a record holding such bytes (a GBK name, say) would not be found in its element, and
// the whole body, XML and all, would fail to decode. Over bytes, the tags being ASCII, the match
// is the same for valid text and the record reaches the decoder, which repairs the bytes.
const re2::RE2& responsePattern() {
  static const re2::RE2 pattern("(?s)<string[^>]*>(.*)</string>", [] {
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    return o;
  }());
  return pattern;
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercentEscape(out, c);
    }
  }
  return out;
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += queryEscape(key);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

std::string lookupURL(const std::string& sdogID, const std::string& barcode,
                      const std::string& timestamp) {
  std::string query = encodeQuery({
      {"sdogid", sdogID},
      {"regnum", "1"},
      {"barcode", barcode},
      {"sparm1", md5hex(sdogID)},
      {"sparm2", md5hex(barcode + timestamp)},
      {"sparm3", timestamp.substr(0, 10)},
      {"sparm4", ""},
      {"barcodetype", "tessal"},
  });
  return std::string("http://") + lookupHost + kLookupPath + "?" + query;
}

std::string_view answerJSONText(std::string_view body) {
  // Only the whole match is asked for, which RE2 finds with its DFAs alone; a capture group would
  // send every answer through the much slower submatch engines. The group is recovered from the
  // span exactly: "[^>]*" cannot cross a '>', so the element's content starts after the span's
  // first '>', and it ends where the span's closing "</string>" begins.
  static constexpr std::string_view kClose = "</string>";
  re2::StringPiece span;
  if (!responsePattern().Match(re2::StringPiece(body.data(), body.size()), 0, body.size(),
                               re2::RE2::UNANCHORED, &span, 1)) {
    return body;
  }
  const std::string_view whole(span.data(), span.size());
  const size_t open = whole.find('>');
  return whole.substr(open + 1, whole.size() - kClose.size() - (open + 1));
}

Result<RawResp> decodeAnswer(std::string_view body) {
  RawResp r;
  static constexpr std::string_view kKeys[] = {"retcode",   "retmsg",    "barcode",   "item_name",
                                               "unit_no",   "item_size", "item_area", "birth_com",
                                               "birth_doc", "inprice",   "sellprice"};
  std::string* const fields[] = {&r.RetCode,  &r.RetMsg,   &r.Barcode,  &r.ItemName,
                                 &r.UnitNo,   &r.ItemSize, &r.ItemArea, &r.BirthCom,
                                 &r.BirthDoc, &r.InPrice,  &r.SellPrice};
  static_assert(std::size(kKeys) == std::size(fields));
  Status decoded =
      decodeStringObjectText(answerJSONText(body), StringFields{kKeys, fields, std::size(kKeys)});
  if (!decoded.ok()) {
    return Error{"parse: " + decoded.error().message +
                 " (body=" + std::string(firstChars(body, 120)) + ")"};
  }
  return r;
}

Product productFromAnswer(const RawResp& r, const std::string& barcode, std::string fetchedAt) {
  Product p;
  p.Barcode = barcode;
  p.RetMsg = r.RetMsg;
  p.FetchedAt = std::move(fetchedAt);
  p.Source = lookupHost;
  // The hit test comes first: a found product stays a hit whatever the message says.
  if (r.RetCode == "1") {
    p.Status = "hit";
    const auto trimmed = [](const std::string& s) { return std::string(trimUnicodeSpace(s)); };
    p.Name = trimmed(r.ItemName);
    p.Spec = trimmed(r.ItemSize);
    p.Unit = trimmed(r.UnitNo);
    p.Area = trimmed(r.ItemArea);
    p.Manufacturer = trimmed(r.BirthCom);
    p.License = trimmed(r.BirthDoc);
    p.InPrice = trimmed(r.InPrice);
    p.SellPrice = trimmed(r.SellPrice);
  } else if (r.RetMsg.find("非国标") != std::string::npos ||
             r.RetMsg.find("参数异常") != std::string::npos) {
    p.Status = "invalid";
  } else {
    p.Status = "miss";
  }
  return p;
}

Result<Product> lookupOnce(LookupClient& client, const std::string& sdogID,
                           const CancelToken& cancel, const std::string& barcode, FailureKind* kind,
                           AnswerHead* head) {
  const std::string url =
      lookupURL(sdogID, barcode, timestampText(std::chrono::system_clock::now()));
  Result<HttpAnswer> answer = client.get(cancel, url, kind);
  if (!answer) return answer.error();
  if (head) *head = AnswerHead{answer->status, answer->retryAfter};
  // The status code is deliberately not judged: an error page fails to decode on its own, and
  // a valid record under any status is still an answer. It only names the failure's kind.
  Result<RawResp> raw = decodeAnswer(answer->body);
  if (!raw) {
    if (kind) *kind = failureOfStatus(answer->status);
    return raw.error();
  }
  return productFromAnswer(*raw, barcode, nowRFC3339());
}

namespace {

const char* const kCanceled = "context canceled";

// Waits for d or until cancel fires; false when cancelled.
bool sleepUnlessCanceled(const CancelToken& cancel, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies cv: the wait ends when d has passed or when cancel fires.
  cv.wait_for(lock, cancel, d, [] { return false; });
  return !cancel.stop_requested();
}

// One attempt, admitted by the pacer and reported to it; the least wait before a retry goes to
// `atLeast`, whether the answer asked to slow down (429, 503) to `refused`.
Result<Product> pacedAttempt(LookupClient& client, const std::string& sdogID,
                             const CancelToken& cancel, const std::string& barcode,
                             FailureKind* kind, LookupPacer& pacer,
                             std::chrono::milliseconds& atLeast, bool& refused) {
  const std::optional<LookupPacer::Clock::time_point> startedAt = pacer.admit(cancel);
  if (!startedAt) return Error{kCanceled};
  AnswerHead head;
  Result<Product> r = lookupOnce(client, sdogID, cancel, barcode, kind, &head);
  atLeast = pacer.answered(*startedAt, head);
  refused = head.status == 429 || head.status == 503;
  return r;
}

}  // namespace

Result<Product> lookup(LookupClient& client, const std::string& sdogID, const CancelToken& cancel,
                       const std::string& barcode, FailureKind* kind, LookupPacer* pacer) {
  constexpr int kAttempts = 4;
  // With a pacer a "slow down" answer is the pacer's to act on, so it does not use up one of the
  // attempts, up to this many: a job that slows down should not lose barcodes to the library's
  // first refusals, nor ask forever.
  constexpr int kPacedRefusals = 8;
  for (int failed = 0, refusals = 0;;) {
    if (cancel.stop_requested()) return Error{kCanceled};
    std::chrono::milliseconds atLeast{0};
    bool refused = false;
    Result<Product> r =
        pacer ? pacedAttempt(client, sdogID, cancel, barcode, kind, *pacer, atLeast, refused)
              : lookupOnce(client, sdogID, cancel, barcode, kind);
    // Answers of every status are final; only failures are retried.
    if (r) return r;
    if (refused && refusals < kPacedRefusals) {
      ++refusals;
    } else if (++failed == kAttempts) {
      return r;
    }
    const int step = std::min(failed + refusals, kAttempts - 1) - 1;  // 0.5 s, 1 s, then 2 s
    if (!sleepUnlessCanceled(cancel, std::max(atLeast, std::chrono::milliseconds(500 << step)))) {
      return Error{kCanceled};
    }
  }
}

}  // namespace norvu
