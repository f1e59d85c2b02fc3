// libcurl's process-wide set-up, done on first use rather than at start: it pulls in the TLS
// library's state, which an idle program (no job, no import yet) has no need to carry.
#pragma once

namespace norvu {

// Safe to call from any thread, any number of times; the set-up runs once.
void ensureCurlGlobal();

}  // namespace norvu
