// The route table of the local HTTP API: exact-path routes for the endpoints, the console page at
// "/", and in front of them the local-console guard and the redirect of unclean paths.
#pragma once

#include "http/http.h"
#include "http/server.h"
#include "job/collector.h"

namespace norvu {

// The root handler the entry point serves. The collector must outlive it.
Handler buildRoutes(Collector& c, LogFn log);

// The largest request body the console reads: a pasted list of millions of barcodes fits.
inline constexpr uint64_t kMaxRequestBody = uint64_t{64} << 20;

// What the server checks before reading a body: the local-console guard on the head (a foreign
// page's post is refused before any of its body is read), and the body limit.
RequestScreen consoleScreen();

}  // namespace norvu
