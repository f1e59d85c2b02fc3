// Local-time formatting needs the platform's time-zone data: localtime_r and tm_gmtoff on POSIX,
// localtime_s and the zone bias on Windows. Everything else here is portable arithmetic.
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace norvu {

long localTime(std::time_t t, std::tm& tm) {
#ifdef _WIN32
  localtime_s(&tm, &t);
  std::tm utc{};
  gmtime_s(&utc, &t);
  utc.tm_isdst = tm.tm_isdst;
  return static_cast<long>(std::difftime(std::mktime(&tm), std::mktime(&utc)));
#else
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
#endif
}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  return tm;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t).time_since_epoch().count();
  std::tm tm{};
  long offset = localTime(static_cast<std::time_t>(secs), tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, n);
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  long mins = (offset < 0 ? -offset : offset) / 60;  // seconds of an offset are not shown
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, mins / 60, mins % 60);
  return out.append(buf, n);
}

std::string nowRFC3339() { return rfc3339(std::chrono::system_clock::now()); }

std::string timestampText(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const long long secs = floor<seconds>(t).time_since_epoch().count();
  return std::to_string(secs * 1000);
}

}  // namespace norvu
