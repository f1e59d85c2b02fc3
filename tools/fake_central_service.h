// A stand-in for the central library's lookup service, for tests, benchmarks and the demo. It
// checks every lookup request the way the real service does (parameter order, signatures, clock
// window, User-Agent), answers like an ASP.NET web service (a JSON record inside an XML <string>
// element) from a deterministic catalogue, and can misbehave on demand: latency, HTML 500 pages,
// garbage bodies, connections dropped mid-body, stalls, a rate limit, and per-barcode scripts.
// It serves as an origin and as an HTTP proxy alike (an absolute-form target reaches the same
// handler), so the collector reaches it through HTTP_PROXY while its own host name stays put.
//
// Header-only because every tools/*.cpp becomes a program of its own; the unit tests include it
// as well.
//
// Side endpoints for tests: GET /stats (counters), GET /log (the lookups in arrival order, with
// milliseconds since start, outcome and the request's header names), POST /reset (clears both).
//
// Rate limit: requests beyond -rate-limit within one second get HTTP 429 with a short HTML page
// ("访问过于频繁"). A page rather than a "miss"-like record, because the collector would store a
// miss as answered for good, while an error page is retried. With -retry-after N the page carries
// "Retry-After: N" (seconds), as a library that says when to come back would send.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/http.h"
#include "tools/fake_catalogue.h"
#include "tools/fake_json.h"
#include "tools/fake_md5.h"

namespace norvu::fake {

inline constexpr std::string_view kLookupPath = "/nvGoodsService/nvMessage.asmx/GetGoodsinfo";

// ---- request checking ------------------------------------------------------------------------

// Decodes a query component: '+' is a space, %XX a byte. False on a malformed escape.
inline bool unescapeQuery(std::string_view in, std::string& out) {
  out.clear();
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] == '%') {
      const int hi = i + 2 < in.size() ? hex(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? hex(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return true;
}

struct LookupCheck {
  std::string barcode;  // the decoded barcode parameter ("" when absent)
  std::string sdogid;
  std::string fault;  // "" when the request is correctly signed, else what is wrong
};

// Checks one lookup request the way the service does. `nowSec` is the service's clock; sparm3
// may differ from it by at most `windowSec` seconds.
inline LookupCheck checkLookupRequest(std::string_view rawQuery, std::string_view userAgent,
                                      int64_t nowSec, int64_t windowSec = 300) {
  LookupCheck c;
  static constexpr std::string_view kOrder[] = {"barcode", "barcodetype", "regnum", "sdogid",
                                                "sparm1",  "sparm2",      "sparm3", "sparm4"};
  std::vector<std::pair<std::string, std::string>> params;
  while (!rawQuery.empty()) {
    const size_t amp = rawQuery.find('&');
    const std::string_view part = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    const size_t eq = part.find('=');
    std::string key, value;
    if (!unescapeQuery(part.substr(0, eq), key) ||
        (eq != std::string_view::npos && !unescapeQuery(part.substr(eq + 1), value))) {
      c.fault = "bad escape";
      return c;
    }
    if (eq == std::string_view::npos) {
      c.fault = "parameter without '=': " + key;
      return c;
    }
    params.emplace_back(std::move(key), std::move(value));
  }
  for (const auto& [k, v] : params) {
    if (k == "barcode") c.barcode = v;
    if (k == "sdogid") c.sdogid = v;
  }
  if (params.size() != std::size(kOrder)) {
    c.fault = "expected 8 parameters";
    return c;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i].first != kOrder[i]) {
      c.fault = "parameter order: " + params[i].first + " at " + std::to_string(i);
      return c;
    }
  }
  const auto val = [&](size_t i) -> const std::string& { return params[i].second; };
  const std::string& sparm3 = val(6);
  if (userAgent != "Mozilla/5.0")
    c.fault = "User-Agent";
  else if (val(1) != "tessal")
    c.fault = "barcodetype";
  else if (val(2) != "1")
    c.fault = "regnum";
  else if (c.sdogid.empty())
    c.fault = "sdogid empty";
  else if (val(4) != md5Hex(c.sdogid))
    c.fault = "sparm1";
  else if (sparm3.size() != 10 || sparm3.find_first_not_of("0123456789") != std::string::npos)
    c.fault = "sparm3 format";
  else if (std::llabs(std::stoll(sparm3) - nowSec) > windowSec)
    c.fault = "sparm3 clock";
  else if (val(5) != md5Hex(c.barcode + sparm3 + "000"))
    c.fault = "sparm2";
  else if (!val(7).empty())
    c.fault = "sparm4";
  return c;
}

// The fake's own check-digit rule (weights 1,3,1,3,… from the left), written apart from the
// program's, so that a fault in the program's rule shows up as a disagreement with the fake.
inline bool validEAN13(std::string_view code) {
  if (code.size() != 13) return false;
  int sum = 0;
  for (size_t i = 0; i < 13; ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
    if (i < 12) sum += (code[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  return (10 - sum % 10) % 10 == code[12] - '0';
}

// ---- answers ---------------------------------------------------------------------------------

inline uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

inline uint64_t splitmix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The service's answer record, in the service's key order.
struct Answer {
  std::string retcode, retmsg, barcode, itemName, unitNo, itemSize, itemArea, birthCom, birthDoc,
      inprice, sellprice;
};

// The record as the service serialises it: plain JSON (no HTML-safe escapes), one extra member
// the collector does not know.
inline std::string answerJSON(const Answer& a) {
  const std::pair<const char*, const std::string*> members[] = {
      {"retcode", &a.retcode},    {"retmsg", &a.retmsg},      {"barcode", &a.barcode},
      {"item_name", &a.itemName}, {"unit_no", &a.unitNo},     {"item_size", &a.itemSize},
      {"item_area", &a.itemArea}, {"birth_com", &a.birthCom}, {"birth_doc", &a.birthDoc},
      {"inprice", &a.inprice},    {"sellprice", &a.sellprice}};
  std::string out = "{";
  for (const auto& [key, value] : members) {
    appendPlainJSONString(out, key);
    out += ':';
    appendPlainJSONString(out, *value);
    out += ',';
  }
  out += "\"item_class\":\"\"}";
  return out;
}

// The web-service envelope; the element text is XML-escaped as the framework does it.
inline std::string envelope(std::string_view text, bool escape = true) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<string xmlns=\"http://tempuri.org/\">";
  for (const char c : text) {
    if (escape && c == '&')
      out += "&amp;";
    else if (escape && c == '<')
      out += "&lt;";
    else if (escape && c == '>')
      out += "&gt;";
    else
      out += c;
  }
  out += "</string>";
  return out;
}

inline Answer missAnswer(const std::string& barcode, std::string msg = "未找到该商品信息") {
  return Answer{"0", std::move(msg), barcode, "", "", "", "", "", "", "", ""};
}

inline Answer invalidAnswer(const std::string& barcode, std::string msg = "该条码为非国标条码") {
  return Answer{"-1", std::move(msg), barcode, "", "", "", "", "", "", "", ""};
}

// A made-up but plausible product, fixed by the barcode's hash. Some entries carry the surrounding
// spaces (ASCII, no-break, ideographic) that real records are known to have.
inline Answer hitAnswer(const std::string& barcode) {
  static constexpr const char* kBrands[] = {"禾丰", "青溪", "山川坊", "云岭",   "百味园",
                                            "金穗", "海潮", "晨露",   "福满仓", "竹林"};
  static constexpr const char* kGoods[] = {"原味苏打饼干", "纯牛奶", "黑芝麻糊", "矿泉水",
                                           "红烧牛肉面",   "老陈醋", "菊花茶",   "五香瓜子",
                                           "手撕面包",     "洗洁精", "香皂",     "绿豆糕"};
  static constexpr const char* kSizes[] = {"100g",    "250ml", "500g",   "1L",
                                           "5包×80g", "12枚",  "350ml×6"};
  static constexpr const char* kUnits[] = {"袋", "瓶", "盒", "包", "箱", "桶", "个"};
  static constexpr const char* kAreas[] = {"浙江省杭州市", "广东省佛山市", "山东省青岛市",
                                           "四川省成都市", "河南省郑州市", "福建省厦门市"};
  static constexpr const char* kMakers[] = {"食品有限公司", "乳业有限责任公司", "饮品有限公司",
                                            "日化用品有限公司", "农产品开发有限公司"};
  const uint64_t h = splitmix(fnv1a(barcode));
  const auto pick = [&](auto& list, int shift) { return list[(h >> shift) % std::size(list)]; };
  const std::string brand = pick(kBrands, 0);
  Answer a;
  a.retcode = "1";
  a.retmsg = "查询成功";
  a.barcode = barcode;
  a.itemName = brand + pick(kGoods, 8);
  a.itemSize = pick(kSizes, 16);
  a.unitNo = pick(kUnits, 20);
  a.itemArea = pick(kAreas, 24);
  a.birthCom = std::string(pick(kAreas, 24)).substr(0, 6) + brand + pick(kMakers, 28);
  a.birthDoc = "SC1" + std::to_string(10000000000000ull + (h >> 12) % 90000000000000ull);
  const unsigned cents = 100 + (h >> 36) % 4900;
  char price[32];
  std::snprintf(price, sizeof price, "%u.%02u", cents / 100, cents % 100);
  a.inprice = (h >> 50) % 3 == 0 ? "" : price;
  std::snprintf(price, sizeof price, "%u.%02u", cents * 13 / 1000, cents * 13 / 10 % 100);
  a.sellprice = price;
  switch ((h >> 54) % 8) {
    case 0:
      a.itemName = " " + a.itemName + "\u3000";
      break;
    case 1:
      a.itemName = "\u3000" + a.itemName + "  ";
      break;
    case 2:
      a.birthCom += "\u00A0";
      break;
    case 3:
      a.itemSize = " " + a.itemSize;
      break;
    default:
      break;
  }
  return a;
}

// The catalogue's answer for a correctly signed request.
inline Answer catalogueAnswer(const std::string& barcode, double hitRate) {
  if (!validEAN13(barcode)) return invalidAnswer(barcode);
  const uint64_t h = splitmix(fnv1a(barcode) ^ 0x5bd1e995u);
  return static_cast<double>(h % 1000000) < hitRate * 1000000 ? hitAnswer(barcode)
                                                              : missAnswer(barcode);
}

inline const char* const kPage500 =
    "<!DOCTYPE html>\r\n<html><head><title>Runtime Error</title></head><body>"
    "<h1>Server Error in '/nvGoodsService' Application.</h1><h2><i>Runtime Error</i></h2>"
    "<p>An application error occurred on the server.</p></body></html>";
inline const char* const kPage429 =
    "<!DOCTYPE html>\r\n<html><head><title>429 Too Many Requests</title></head>"
    "<body><h1>访问过于频繁，请稍后再试</h1></body></html>";
inline const char* const kPage404 =
    "<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title></head>"
    "<body><h1>Not Found</h1></body></html>";

// Bodies that are neither a record nor an error page, in rotation.
inline std::string garbageBody(uint64_t n) {
  switch (n % 4) {
    case 0:
      return envelope("{\"retcode\":\"1\",\"retmsg\":\"查询成", false);
    case 1:
      return "\x1f\x8b\x08\x00\xff\xfe garbage \x80\x81";
    case 2:
      return envelope("retcode=1;retmsg=ok");
    default:
      return "<html><body>Service Unavailable</body></html>";
  }
}

// ---- scripts ---------------------------------------------------------------------------------

enum class Kind { Catalogue, Hit, Miss, Invalid, Error500, Garbage, Drop, Stall, Json };

struct Step {
  Kind kind = Kind::Catalogue;
  std::string arg;  // hit: item name; miss/invalid: retmsg; garbage: the exact body; json: raw JSON
  int stallMs = 0;
};

// barcode -> its answers in request order; the last one repeats.
using Script = std::map<std::string, std::vector<Step>, std::less<>>;

// Lines "barcode<TAB>kind[<TAB>arg]"; kinds hit, miss, invalid, error500, garbage, drop,
// stall:<ms> (the catalogue's answer after the pause) and json:<raw json> (sent inside the
// envelope as given). Blank lines and lines starting with '#' are skipped.
inline Result<Script> parseScript(std::string_view text) {
  Script script;
  int lineNo = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t t1 = line.find('\t');
    const std::string bad = "script line " + std::to_string(lineNo) + ": ";
    if (t1 == std::string_view::npos || t1 == 0) return Error{bad + "want barcode<TAB>kind"};
    const std::string barcode(line.substr(0, t1));
    std::string_view rest = line.substr(t1 + 1);
    const size_t t2 = rest.find('\t');
    const std::string_view kind = rest.substr(0, t2);
    Step s;
    if (t2 != std::string_view::npos) s.arg = std::string(rest.substr(t2 + 1));
    if (kind == "hit")
      s.kind = Kind::Hit;
    else if (kind == "miss")
      s.kind = Kind::Miss;
    else if (kind == "invalid")
      s.kind = Kind::Invalid;
    else if (kind == "error500")
      s.kind = Kind::Error500;
    else if (kind == "garbage")
      s.kind = Kind::Garbage;
    else if (kind == "drop")
      s.kind = Kind::Drop;
    else if (kind.rfind("stall:", 0) == 0) {
      s.kind = Kind::Stall;
      const std::string ms(kind.substr(6));
      if (ms.empty() || ms.size() > 9 || ms.find_first_not_of("0123456789") != std::string::npos) {
        return Error{bad + "stall wants milliseconds"};
      }
      s.stallMs = std::stoi(ms);
    } else if (kind.rfind("json:", 0) == 0) {
      s.kind = Kind::Json;
      s.arg = std::string(rest.substr(5));  // the raw JSON may itself contain tabs
    } else {
      return Error{bad + "unknown kind " + std::string(kind)};
    }
    script[barcode].push_back(std::move(s));
  }
  return script;
}

// ---- the service -----------------------------------------------------------------------------

struct Options {
  int latencyMs = 0;
  double errorRate = 0;    // fraction answered with an HTML 500 page
  double garbageRate = 0;  // fraction answered with an undecodable body
  double dropRate = 0;     // fraction whose connection is closed mid-body
  int rateLimit = 0;       // lookups per second; 0 = unlimited
  int retryAfter = -1;     // seconds sent as Retry-After with each 429; -1 = no such header
  double hitRate = 0.6;    // fraction of valid codes that are hits
  uint64_t seed = 1;
  Script script;
  // The catalogue: false, each valid code a hit by chance (hitRate); true, the companies model of
  // fake_catalogue.h (from seed), whose hits sit at the start of the blocks companies use.
  bool companies = false;
  int64_t clockOffsetS =
      0;  // seconds added to the Date header's clock, as a library whose clock is off
};

// Thrown by the handler to make the server close the connection in the middle of a body.
struct DropConnection : std::runtime_error {
  DropConnection() : std::runtime_error("fake-central: connection dropped on purpose") {}
};

class FakeCentral {
 public:
  explicit FakeCentral(Options o) : opt_(std::move(o)), companies_(opt_.seed) {}
  ~FakeCentral() { shutdown(); }

  // Ends every pause under way (latency, stalls) so that server threads can finish.
  void shutdown() {
    std::lock_guard lock(stopMu_);
    stopping_ = true;
    stopCv_.notify_all();
  }

  struct LogEntry {
    std::string barcode;
    int64_t ms;           // arrival, milliseconds since the service started
    std::string outcome;  // "" while the request is being answered
    std::string headers;  // header names, comma-separated, in arrival order
  };

  // The lookups so far, in arrival order.
  std::vector<LogEntry> log() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  Handler handler() {
    return [this](ResponseWriter& w, const Request& r) { serve(w, r); };
  }

  void serve(ResponseWriter& w, const Request& r) {
    if (opt_.clockOffsetS != 0)
      w.header().set("Date", httpDateAt(std::time(nullptr) + opt_.clockOffsetS));
    if (r.path == "/stats") return reply(w, 200, "application/json", statsJSON());
    if (r.path == "/log") return reply(w, 200, "application/json", logJSON());
    if (r.path == "/reset") {
      reset();
      return reply(w, 200, "application/json", "{\"ok\":true}");
    }
    if (r.path != kLookupPath || r.method != "GET") {
      count("not_found");
      return reply(w, 404, "text/html", kPage404);
    }
    const int inFlight = ++inFlight_;
    for (int m = maxInFlight_.load();
         inFlight > m && !maxInFlight_.compare_exchange_weak(m, inFlight);) {
    }
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{inFlight_};
    const uint64_t n = requests_.fetch_add(1);
    const LookupCheck check =
        checkLookupRequest(r.rawQuery, r.headers.get("User-Agent"), unixNow());
    const size_t entry = logArrival(check.barcode, r.headers);
    const std::string outcome = answer(w, r, check, n);
    count(outcome);
    setOutcome(entry, outcome);
    if (outcome == "drop") throw DropConnection();
  }

 private:
  static int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  int64_t msSinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
  }

  // Sleeps unless the service is shutting down.
  void pause(int ms) {
    std::unique_lock lock(stopMu_);
    stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
  }

  // An HTTP date ("Thu, 17 Dec 2026 22:30:00 GMT"), formatted here rather than by the program's
  // code so that a fault there cannot hide behind the same fault in the fake.
  static std::string httpDateAt(std::time_t t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The calendar of <chrono>, which both systems have (gmtime_r is POSIX only).
    using namespace std::chrono;
    const sys_seconds at{seconds(t)};
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  kDays[weekday(day).c_encoding()], static_cast<unsigned>(ymd.day()),
                  kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
  }

  static void reply(ResponseWriter& w, int status, const char* type, std::string_view body) {
    w.header().set("Content-Type", type);
    w.writeHeader(status);
    w.write(body);
  }

  static void replyXML(ResponseWriter& w, int status, const std::string& body) {
    reply(w, status, "text/xml; charset=utf-8", body);
  }

  bool overRateLimit() {
    if (opt_.rateLimit <= 0) return false;
    std::lock_guard lock(rateMu_);
    const int64_t second = msSinceStart() / 1000;
    if (second != rateSecond_) {
      rateSecond_ = second;
      rateCount_ = 0;
    }
    return ++rateCount_ > opt_.rateLimit;
  }

  // The step that answers request number `n` for this barcode, if the barcode is scripted.
  std::optional<Step> scriptedStep(const std::string& barcode) {
    const auto it = opt_.script.find(barcode);
    if (it == opt_.script.end()) return std::nullopt;
    std::lock_guard lock(logMu_);
    const size_t k = scriptPos_[barcode]++;
    return it->second[std::min(k, it->second.size() - 1)];
  }

  // The catalogue's answer for a correctly signed request, from the chosen catalogue.
  Answer catalogue(const std::string& barcode) const {
    if (!opt_.companies || !validEAN13(barcode)) return catalogueAnswer(barcode, opt_.hitRate);
    return companies_.isHit(std::stoll(barcode.substr(0, 12))) ? hitAnswer(barcode)
                                                               : missAnswer(barcode);
  }

  double chance(uint64_t n, uint64_t salt) const {
    return static_cast<double>(splitmix(opt_.seed * 0x100000001b3ull ^ (n << 8) ^ salt) >> 11) /
           9007199254740992.0;
  }

  // Writes the answer to one lookup and returns its outcome name.
  std::string answer(ResponseWriter& w, const Request& r, const LookupCheck& check, uint64_t n) {
    if (opt_.latencyMs > 0) pause(opt_.latencyMs);
    if (overRateLimit()) {
      if (opt_.retryAfter >= 0) w.header().set("Retry-After", std::to_string(opt_.retryAfter));
      reply(w, 429, "text/html; charset=utf-8", kPage429);
      return "rate_limited";
    }
    if (!check.fault.empty()) {
      replyXML(w, 200,
               envelope(answerJSON(invalidAnswer(check.barcode, "参数异常: " + check.fault))));
      return "bad_signature";
    }
    Step step;
    if (std::optional<Step> s = scriptedStep(check.barcode)) {
      step = *s;
    } else if (chance(n, 1) < opt_.errorRate) {
      step.kind = Kind::Error500;
    } else if (chance(n, 2) < opt_.garbageRate) {
      step.kind = Kind::Garbage;
    } else if (chance(n, 3) < opt_.dropRate) {
      step.kind = Kind::Drop;
    }
    return answerStep(w, step, check.barcode, n);
  }

  std::string answerStep(ResponseWriter& w, const Step& step, const std::string& barcode,
                         uint64_t n) {
    switch (step.kind) {
      case Kind::Hit: {
        Answer a = hitAnswer(barcode);
        if (!step.arg.empty()) a.itemName = step.arg;
        replyXML(w, 200, envelope(answerJSON(a)));
        return "hit";
      }
      case Kind::Miss:
        replyXML(w, 200,
                 envelope(answerJSON(step.arg.empty() ? missAnswer(barcode)
                                                      : missAnswer(barcode, step.arg))));
        return "miss";
      case Kind::Invalid:
        replyXML(w, 200,
                 envelope(answerJSON(step.arg.empty() ? invalidAnswer(barcode)
                                                      : invalidAnswer(barcode, step.arg))));
        return "invalid";
      case Kind::Error500:
        reply(w, 500, "text/html; charset=utf-8", kPage500);
        return "error500";
      case Kind::Garbage:
        reply(w, 200, "text/xml; charset=utf-8", step.arg.empty() ? garbageBody(n) : step.arg);
        return "garbage";
      case Kind::Drop: {
        const std::string body = envelope(answerJSON(catalogue(barcode)));
        w.header().set("Content-Type", "text/xml; charset=utf-8");
        w.writeHeader(200);
        w.write(std::string_view(body).substr(0, body.size() / 2));
        w.flush();
        return "drop";
      }
      case Kind::Json:
        replyXML(w, 200, envelope(step.arg, false));
        return "json";
      case Kind::Stall:
        pause(step.stallMs);
        [[fallthrough]];
      case Kind::Catalogue: {
        const Answer a = catalogue(barcode);
        replyXML(w, 200, envelope(answerJSON(a)));
        if (step.kind == Kind::Stall) return "stall";
        return a.retcode == "1" ? "hit" : a.retcode == "0" ? "miss" : "invalid";
      }
    }
    return "unknown";
  }

  size_t logArrival(const std::string& barcode, const Headers& h) {
    std::string names;
    for (const auto& f : h.fields()) {
      if (!names.empty()) names += ',';
      names += f.first;
    }
    std::lock_guard lock(logMu_);
    log_.push_back(LogEntry{barcode, msSinceStart(), "", std::move(names)});
    return log_.size() - 1;
  }

  void setOutcome(size_t entry, const std::string& outcome) {
    std::lock_guard lock(logMu_);
    if (entry < log_.size()) log_[entry].outcome = outcome;
  }

  void count(const std::string& outcome) {
    std::lock_guard lock(logMu_);
    ++outcomes_[outcome];
  }

  void reset() {
    std::lock_guard lock(logMu_);
    log_.clear();
    outcomes_.clear();
    scriptPos_.clear();
    requests_ = 0;
    maxInFlight_ = inFlight_.load();
  }

  std::string statsJSON() {
    std::lock_guard lock(logMu_);
    std::string out = "{\"requests\":" + std::to_string(requests_.load()) +
                      ",\"in_flight\":" + std::to_string(inFlight_.load()) +
                      ",\"max_in_flight\":" + std::to_string(maxInFlight_.load());
    static constexpr const char* kOutcomes[] = {
        "hit",  "miss",  "invalid", "bad_signature", "error500", "garbage",
        "drop", "stall", "json",    "rate_limited",  "not_found"};
    for (const char* o : kOutcomes) {
      const auto it = outcomes_.find(o);
      out +=
          ",\"" + std::string(o) + "\":" + std::to_string(it == outcomes_.end() ? 0 : it->second);
    }
    return out + "}";
  }

  std::string logJSON() {
    std::lock_guard lock(logMu_);
    std::string out = "[";
    for (const LogEntry& e : log_) {
      if (out.size() > 1) out += ',';
      out += "{\"barcode\":";
      appendPlainJSONString(out, e.barcode, true);
      out += ",\"ms\":" + std::to_string(e.ms) + ",\"outcome\":";
      appendPlainJSONString(out, e.outcome, true);
      out += ",\"headers\":";
      appendPlainJSONString(out, e.headers, true);
      out += '}';
    }
    return out + "]";
  }

  Options opt_;
  CompanyCatalogue companies_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<uint64_t> requests_{0};
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};

  std::mutex logMu_;  // guards log_, outcomes_, scriptPos_
  std::vector<LogEntry> log_;
  std::map<std::string, int64_t, std::less<>> outcomes_;
  std::map<std::string, size_t, std::less<>> scriptPos_;

  std::mutex rateMu_;
  int64_t rateSecond_ = -1;
  int rateCount_ = 0;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
};

}  // namespace norvu::fake
