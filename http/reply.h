// The reply shapes every endpoint shares: JSON replies (error, ok, stats) and the plain-text error.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/http.h"

namespace norvu {

// Content-Type application/json; charset=utf-8 (replacing any earlier value), the status, then the
// compact JSON text and one line feed. Status and headers are fixed before the body is written.
void writeJSON(ResponseWriter& w, int status, std::string_view jsonText);
// {"error":"<message>"}
void writeError(ResponseWriter& w, int status, std::string_view message);
// {"ok":"<word>"} with status 200.
void writeOK(ResponseWriter& w, std::string_view word);
// Plain-text error: Content-Length removed, text/plain; charset=utf-8, nosniff, status, text + LF.
void plainError(ResponseWriter& w, int status, std::string_view text);

// The status a reply to a failure of this kind carries: 400 bad input, 404 not found, 409 busy,
// 502 no answer from the other system, 401 credentials turned down, 500 the rest (a file that
// failed, or any other failure of the program's own).
int statusFor(ErrorKind kind);

}  // namespace norvu
