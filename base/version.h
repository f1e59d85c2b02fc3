// The program's version as the build found it (the source tree's `git describe`), shown where a
// clerk or a technician reads it: the log's start line, the console page's footer, the file's
// properties on Windows and the release zip's name. Generated at build time (cmake/version.cmake).
#pragma once

#include <string_view>

namespace norvu {

std::string_view programVersion();

}  // namespace norvu
