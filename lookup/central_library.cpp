// The central library's request and answer. Both are fixed by the service: the keys, their order
// and the digests of the signed URL; the XML element around a JSON record and how the record reads.
#include "lookup/central_library.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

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

CentralLibrary::CentralLibrary(const std::string& sdogID)
    : afterBarcode_("&barcodetype=tessal&regnum=1&sdogid=" + queryEscape(sdogID) +
                    "&sparm1=" + md5hex(sdogID) + "&sparm2=") {}

// The keys in the order encodeQuery sorts them: barcode, barcodetype, regnum, sdogid, sparm1..4.
// The digests and the timestamp are digits and hex letters, which escaping leaves as they are.
void CentralLibrary::request(const std::string& barcode, std::chrono::system_clock::time_point now,
                             std::string& out) {
  setSecond(std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now)));
  signInput_.assign(barcode).append(timestamp_);
  out.assign("http://").append(lookupHost).append(kLookupPath).append("?barcode=");
  out.append(queryEscape(barcode)).append(afterBarcode_).append(md5hex(signInput_));
  out.append(sparm3_);
}

void CentralLibrary::setSecond(std::time_t second) {
  if (second == second_) return;
  second_ = second;
  timestamp_ = timestampText(std::chrono::system_clock::from_time_t(second));
  sparm3_ = "&sparm3=" + timestamp_.substr(0, 10) + "&sparm4=";
}

Result<Product> CentralLibrary::decode(long status, std::string_view body,
                                       const std::string& barcode, const std::string& fetchedAt,
                                       FailureKind& kind) {
  Result<RawResp> raw = decodeAnswer(body);
  if (!raw) {
    kind = failureOfStatus(status);
    return raw.error();
  }
  return productFromAnswer(*raw, barcode, fetchedAt);
}

ProtocolMaker centralLibrary(std::string sdogID) {
  return [sdogID = std::move(sdogID)] { return std::make_unique<CentralLibrary>(sdogID); };
}

}  // namespace norvu
