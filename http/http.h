// The small HTTP vocabulary the handlers speak, independent of the server library underneath:
// a fully read request, and a reply writer in the style of a streaming response (headers until
// the first body byte, then a status line is fixed and bytes flow).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvu {

// Header field names are compared without regard to letter case.
bool sameFieldName(std::string_view a, std::string_view b);

// Header fields, names compared without regard to letter case, order kept.
class Headers {
 public:
  // The first value of the field, or "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every field of that name with one field.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;    // the method token exactly as sent ("GET", "post", ...)
  std::string target;    // the request target as sent
  std::string path;      // the path of the target, percent-decoded
  std::string rawQuery;  // the part after '?', without it; "" when none
  Headers headers;
  std::string body;  // the whole body
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The reply headers; changes after the status has been sent have no effect.
  virtual Headers& header() = 0;
  // Fixes the status (only the first call counts). The head goes out with the first body bytes,
  // or when the handler returns.
  virtual void writeHeader(int status) = 0;
  // Body bytes (status 200 if none was fixed). False once the client is gone; later writes are
  // dropped. A reply whose whole body is written before the handler returns (and fits the
  // writer's buffer) is sent with Content-Length, a longer one in chunks.
  virtual bool write(std::string_view bytes) = 0;
  // Sends what is buffered now.
  virtual bool flush() = 0;
  // Whether the client has closed the connection, asked without waiting: a handler that works
  // long before its first byte (a workbook built whole) checks it now and then and gives up the
  // work nobody will receive. A client that only stopped sending counts as gone too.
  virtual bool clientGone() { return false; }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace norvu
