// A library that limits the rate may say in a Retry-After header when it will take requests again,
// as a number of seconds or as an HTTP date. The client only records the header's text; this reads
// it into a wait, against an explicit "now", so that the reading can be tested without a clock.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace norvu {

// The longest wait a Retry-After is read as: a value beyond it (or a date further ahead) waits
// this long, which also keeps the arithmetic on absurd values from overflowing.
inline constexpr std::chrono::seconds kRetryAfterMax{86400};

// The wait a Retry-After value asks for at `now`: delta-seconds ("120") or an HTTP date in any
// form libcurl reads ("Fri, 31 Dec 1999 23:59:59 GMT"); a date in the past is no wait. Nullopt for
// an empty or unreadable value.
std::optional<std::chrono::seconds> retryAfterWait(std::string_view value, std::time_t now);

}  // namespace norvu
