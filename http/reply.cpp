// The reply shapes every endpoint shares. Headers and status go out before any body byte, so a
// failure while the body is written cannot change what the client was already told; such a
// failure (the client went away) is ignored.
#include "http/reply.h"

#include "json/json_write.h"

namespace norvu {

void writeJSON(ResponseWriter& w, int status, std::string_view jsonText) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  std::string body;
  body.reserve(jsonText.size() + 1);
  body.append(jsonText);
  body.push_back('\n');
  w.write(body);
}

namespace {

void writeOneMember(ResponseWriter& w, int status, std::string_view key, std::string_view text) {
  std::string out = "{\"";
  out.append(key);
  out.append("\":");
  appendJSONString(out, text);
  out.push_back('}');
  writeJSON(w, status, out);
}

}  // namespace

void writeError(ResponseWriter& w, int status, std::string_view message) {
  writeOneMember(w, status, "error", message);
}

void writeOK(ResponseWriter& w, std::string_view word) { writeOneMember(w, 200, "ok", word); }

void plainError(ResponseWriter& w, int status, std::string_view text) {
  Headers& h = w.header();
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  w.write(body);
}

int statusFor(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadInput:
      return 400;
    case ErrorKind::NotFound:
      return 404;
    case ErrorKind::Busy:
      return 409;
    case ErrorKind::Unreachable:
      return 502;
    case ErrorKind::Refused:
      return 401;
    case ErrorKind::IO:
    case ErrorKind::Failed:
      break;
  }
  return 500;
}

}  // namespace norvu
