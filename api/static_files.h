// The console page carried inside the executable, and the handler that serves it at "/".
#pragma once

#include <string_view>

#include "api/http.h"

namespace norvu {

// The bytes of web/index.html, compiled in (generated source).
std::string_view embeddedIndexHtml();

// "/" serves the page (byte ranges, HEAD), "/index.html" redirects to "./", anything else is 404.
void serveStatic(ResponseWriter& w, const Request& r);

// Serves `content` with its type: whole (200), one range (206), several (multipart/byteranges),
// or 416. No modification time: the carried page has none.
void serveContent(ResponseWriter& w, const Request& r, std::string_view content, std::string_view type);

}  // namespace norvu
