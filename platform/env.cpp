#include "platform/env.h"

#include <cstdlib>
#include <ctime>

namespace norvu {

#ifdef _WIN32

void setEnv(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }
void unsetEnv(const std::string& name) { _putenv_s(name.c_str(), ""); }  // an empty value removes it
void reloadTimeZone() { _tzset(); }

#else

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
void reloadTimeZone() { ::tzset(); }

#endif

}  // namespace norvu
