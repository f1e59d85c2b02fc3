// The route table of the local HTTP API: exact-path routes for the endpoints, the console page at
// "/", and in front of them the local-console guard and the redirect of unclean paths.
#pragma once

#include "http/http.h"
#include "http/server.h"
#include "job/collector.h"

namespace norvu {

// The root handler the entry point serves. The collector must outlive it.
Handler buildRoutes(Collector& c, LogFn log);

}  // namespace norvu
