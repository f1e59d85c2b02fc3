// Reading a Retry-After value (see retry_after.h). Dates are left to curl_getdate, which knows the
// three date forms HTTP allows; the seconds form is read here, digit by digit, so that a value too
// large for any integer still reads as the longest wait rather than failing.
#include "client/retry_after.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace norvu {
namespace {

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::chrono::seconds deltaSeconds(std::string_view digits) {
  int64_t n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    if (n >= kRetryAfterMax.count()) return kRetryAfterMax;
  }
  return std::chrono::seconds(n);
}

}  // namespace

std::optional<std::chrono::seconds> retryAfterWait(std::string_view value, std::time_t now) {
  value = trimmed(value);
  if (allDigits(value)) return deltaSeconds(value);
  if (value.empty()) return std::nullopt;
  const std::time_t at = curl_getdate(std::string(value).c_str(), nullptr);
  if (at == -1) return std::nullopt;
  if (at <= now) return std::chrono::seconds(0);
  return std::min(std::chrono::seconds(at - now), kRetryAfterMax);
}

}  // namespace norvu
