/*
 * Wraps the C runtime's environment and time-zone calls, with the Windows or the POSIX set chosen
 * at compile time.
 */
#include "platform/env.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <ctime>

namespace norvu {

#ifdef _WIN32

void setEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}
void unsetEnv(const std::string& name) {
  _putenv_s(name.c_str(), "");
}  // an empty value removes it
void reloadTimeZone() { _tzset(); }
// Wine's own ntdll exports wine_get_version, which the Windows one lacks.
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#else

// The final 1 overwrites a value already set.
void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
void reloadTimeZone() { ::tzset(); }
bool runningUnderWine() { return false; }

#endif

}  // namespace norvu
