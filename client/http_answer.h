// What an outgoing request brings back once it is answered: the status code and the whole body.
// Both peers' clients (the lookups and the goods import) hand it to their callers.
#pragma once

#include <string>

namespace norvu {

struct HttpAnswer {
  long status = 0;
  std::string body;
  // The final answer's Retry-After value as sent ("" when it had none). Only the lookup client
  // records it: a rate-limited library says there when it will take requests again.
  std::string retryAfter;
  // The final answer's Date value as sent ("" when it had none): the library's clock, which the
  // lookups' signatures must agree with.
  std::string date;
};

}  // namespace norvu
