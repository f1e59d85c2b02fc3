// The console page carried inside the executable, and the handler that serves it at "/".
#pragma once

#include <string_view>

#include "http/http.h"

namespace norvu {

// The bytes of web/index.html, compiled in (generated source).
std::string_view embeddedIndexHtml();

// "/" serves the page (byte ranges, HEAD), "/index.html" redirects to "./", anything else is 404.
void serveStatic(ResponseWriter& w, const Request& r);

}  // namespace norvu
