// Wall-clock texts of the collector: the local RFC 3339 time stamped on every record and job, and
// the second-granular timestamp text that signs every lookup request.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace norvu {

// Breaks t down into local time and returns the zone offset east of UTC in seconds.
long localTime(std::time_t t, std::tm& tm);
// Breaks t down into UTC.
std::tm utcTime(std::time_t t);

// Local time with seconds and zone offset: "2025-01-31T14:05:09+08:00", "Z" when the offset is 0.
// The fraction of the second is dropped, never rounded.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string nowRFC3339();

// The whole Unix seconds of t times 1000, as decimal text without sign or leading zeros
// ("1738303509000"). The fraction of the second never enters: every reading within one second
// gives the same text, always ending in 000.
std::string timestampText(std::chrono::system_clock::time_point t);

}  // namespace norvu
