// The handler of the one page the server carries, at "/": the bytes come from whoever builds the
// routes, so the generic server holds no page of its own.
#pragma once

#include <string_view>

#include "http/http.h"

namespace norvu {

// "/" serves the page (byte ranges, HEAD), "/index.html" redirects to "./", anything else is 404.
void serveStatic(ResponseWriter& w, const Request& r, std::string_view page);

}  // namespace norvu
