// What the lookup loop needs to know of the service it asks: how to make the request for one
// barcode and what an answer comes to. The loop itself (connections, slots, pacing, retries, the
// hold through an outage) is the same for any service, so a second service is one more
// implementation of this interface and nothing else in the loop or the job changes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/failure_kind.h"
#include "records/product.h"

namespace norvu {

class LookupProtocol {
 public:
  virtual ~LookupProtocol() = default;
  // The URL of the attempt for `barcode` that starts at wall-clock time `now` (a signature may
  // depend on it), written over `url`, whose buffer the loop reuses from one attempt to the next.
  virtual void request(const std::string& barcode, std::chrono::system_clock::time_point now,
                       std::string& url) = 0;
  // What an answer (its status code and body) comes to: the record, stamped `fetchedAt`, or an
  // error when the body holds none, whose kind then goes to `kind`.
  virtual Result<Product> decode(long status, std::string_view body, const std::string& barcode,
                                 const std::string& fetchedAt, FailureKind& kind) = 0;
};

// Each loop asks through a protocol object of its own (one may keep state between attempts, as a
// signer does with the current second), made by this when the loop is made.
using ProtocolMaker = std::function<std::unique_ptr<LookupProtocol>()>;

}  // namespace norvu
