// The kind of system the program is built for, for the few expectations that differ (mostly in
// tests): Windows has no permission bits, reports some path faults with other error numbers, and
// compares environment variable names without regard to case.
#pragma once

namespace norvu {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace norvu
