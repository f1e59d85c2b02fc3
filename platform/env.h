// Setting and removing environment variables, and re-reading the time zone from TZ: the calls
// differ between the C runtimes (POSIX setenv/unsetenv/tzset, Windows _putenv_s/_tzset). Note that
// on Windows variable names are compared without regard to case, as the system does.
#pragma once

#include <string>

namespace norvu {

void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);
// The C runtime's local-time conversions follow TZ again after it changed.
void reloadTimeZone();

// True when this Windows program runs under Wine (for tests that meet a known Wine difference).
bool runningUnderWine();

}  // namespace norvu
