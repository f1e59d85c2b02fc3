// The job request decoder on arbitrary bodies of POST /api/start. Besides not faulting, a body that
// decodes must mean the same when the request is written back as compact JSON: texts arrive
// repaired to valid UTF-8 (a lone surrogate escape as U+FFFD), so encoding and decoding again is
// the identity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "job/job.h"
#include "job/jobreq_decode.h"
#include "json/json_write.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "jobreq_decode_fuzz: %s\n", what);
  std::abort();
}

std::string encode(const norvu::JobReq& j) {
  std::string out = "{\"mode\":";
  norvu::appendJSONString(out, j.Mode);
  out += ",\"start_body\":";
  norvu::appendJSONString(out, j.StartBody);
  out += ",\"end_body\":";
  norvu::appendJSONString(out, j.EndBody);
  out += ",\"list\":";
  norvu::appendJSONString(out, j.List);
  out += ",\"concurrency\":" + std::to_string(j.Concurrency);
  out += ",\"delay_ms\":" + std::to_string(j.DelayMs);
  out += j.LogMiss ? ",\"log_miss\":true" : ",\"log_miss\":false";
  out += ",\"out_file\":";
  norvu::appendJSONString(out, j.OutFile);
  out += ",\"sdog_id\":";
  norvu::appendJSONString(out, j.SdogID);
  out += j.RecheckMisses ? ",\"recheck_misses\":true" : ",\"recheck_misses\":false";
  out += j.AutoThrottle ? ",\"auto_throttle\":true" : ",\"auto_throttle\":false";
  out += ",\"skip_empty_after\":" + std::to_string(j.SkipEmptyAfter);
  out += ",\"block_size\":" + std::to_string(j.BlockSize);
  return out + "}";
}

bool validText(const std::string& s) { return simdjson::validate_utf8(s.data(), s.size()); }

bool same(const norvu::JobReq& a, const norvu::JobReq& b) {
  return a.Mode == b.Mode && a.StartBody == b.StartBody && a.EndBody == b.EndBody &&
         a.List == b.List && a.Concurrency == b.Concurrency && a.DelayMs == b.DelayMs &&
         a.LogMiss == b.LogMiss && a.OutFile == b.OutFile && a.SdogID == b.SdogID &&
         a.RecheckMisses == b.RecheckMisses && a.AutoThrottle == b.AutoThrottle &&
         a.SkipEmptyAfter == b.SkipEmptyAfter && a.BlockSize == b.BlockSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto decoded = norvu::decodeJobReq(body);
  if (!decoded.ok()) return 0;
  const norvu::JobReq& job = *decoded;
  for (const std::string* text :
       {&job.Mode, &job.StartBody, &job.EndBody, &job.List, &job.OutFile, &job.SdogID})
    check(validText(*text), "a decoded text is not valid UTF-8");
  auto again = norvu::decodeJobReq(encode(job));
  check(again.ok(), "a decoded request written back does not decode");
  check(same(job, *again), "a decoded request written back decodes differently");
  return 0;
}
