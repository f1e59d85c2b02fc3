// One lookup at the central library: a signed GET, the JSON record taken out of the XML answer,
// classified into a Product; and the retry loop around it. The request and the reading of the
// answer are fixed by the service; everything else here is plumbing.
#include "collector/lookup.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "collector/clock.h"
#include "collector/collector.h"
#include "collector/json_read.h"
#include "collector/md5.h"

namespace norvu {
namespace {

// The answer element. Greedy and dot-matches-newline: the group runs from the first opening tag
// to the LAST closing tag, so an answer with two elements fails to decode rather than being
// half-read. Built on first use, before the first request completes, and only read afterwards
// (function-local statics are initialised exactly once even with 20 workers racing).
const re2::RE2& responsePattern() {
  static const re2::RE2 pattern("(?s)<string[^>]*>(.*)</string>");
  return pattern;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t runeLen(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  const auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// The Unicode White_Space characters, as UTF-8. All are at most three bytes long.
bool isSpaceSeq(std::string_view seq) {
  if (seq.size() == 1) {
    const char c = seq[0];
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000"};
  return std::find(std::begin(kWide), std::end(kWide), seq) != std::end(kWide);
}

// Size of the white-space character that ends s, or 0. A white-space sequence begins with a
// byte that is never a continuation byte, so a suffix match is a whole character.
size_t trailingSpaceLen(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (isSpaceSeq(s.substr(s.size() - n))) return n;
  }
  return 0;
}

size_t leadingSpaceLen(std::string_view s) {
  if (s.empty()) return 0;
  const size_t n = runeLen(s, 0);
  return n != 0 && isSpaceSeq(s.substr(0, n)) ? n : 0;
}

}  // namespace

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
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
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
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
  re2::StringPiece group;
  if (re2::RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), responsePattern(),
                             &group)) {
    return std::string_view(group.data(), group.size());
  }
  return body;
}

std::string_view firstChars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    const size_t len = runeLen(s, i);
    i += len == 0 ? 1 : len;  // an invalid byte counts as one character
  }
  return s.substr(0, i);
}

std::string_view trimUnicodeSpace(std::string_view s) {
  while (size_t n = leadingSpaceLen(s)) s.remove_prefix(n);
  while (size_t n = trailingSpaceLen(s)) s.remove_suffix(n);
  return s;
}

Result<RawResp> decodeAnswer(std::string_view body) {
  RawResp r;
  static constexpr std::string_view kKeys[] = {
      "retcode", "retmsg",    "barcode",   "item_name", "unit_no",  "item_size",
      "item_area", "birth_com", "birth_doc", "inprice",  "sellprice"};
  std::string* const fields[] = {&r.RetCode,  &r.RetMsg,   &r.Barcode,  &r.ItemName,
                                 &r.UnitNo,   &r.ItemSize, &r.ItemArea, &r.BirthCom,
                                 &r.BirthDoc, &r.InPrice,  &r.SellPrice};
  static_assert(std::size(kKeys) == std::size(fields));
  std::string why;
  if (!decodeStringObjectText(answerJSONText(body), StringFields{kKeys, fields, std::size(kKeys)},
                              &why)) {
    return Error{"parse: " + why + " (body=" + std::string(firstChars(body, 120)) + ")"};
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

Result<Product> Collector::lookupOnce(const CancelToken& cancel, const std::string& barcode) {
  const std::string url =
      lookupURL(sdogID, barcode, timestampText(std::chrono::system_clock::now()));
  Result<HttpAnswer> answer = client->get(cancel, url);
  if (!answer) return answer.error();
  // The status code is deliberately not judged: an error page fails to decode on its own, and
  // a valid record under any status is still an answer.
  Result<RawResp> raw = decodeAnswer(answer->body);
  if (!raw) return raw.error();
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

}  // namespace

Result<Product> Collector::lookup(const CancelToken& cancel, const std::string& barcode) {
  constexpr int kAttempts = 4;
  for (int attempt = 0;; ++attempt) {
    if (cancel.stop_requested()) return Error{kCanceled};
    Result<Product> r = lookupOnce(cancel, barcode);
    // Answers of every status are final; only failures are retried.
    if (r || attempt == kAttempts - 1) return r;
    if (!sleepUnlessCanceled(cancel, std::chrono::milliseconds(500 << attempt))) {
      return Error{kCanceled};
    }
  }
}

}  // namespace norvu
