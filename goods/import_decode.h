// The two JSON texts of an import into the goods archive system: the console's request to
// /api/import, and the archive system's login answer; plus the login request body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvu {

// The body of POST /api/import.
struct ImportReq {
  std::string APIURL;    // api_url: base address, scheme to optional path prefix
  std::string Username;  // username
  std::string Password;  // password
  // hits_only: upload only the products file's hit records, so that the misses and invalids a job
  // logged (records without a name) do not become empty goods in the archive. Off when absent.
  bool HitsOnly = false;
};

// Decodes the first JSON value of the body (anything after it is not read). Fails, with the
// reason (kind BadInput), on an empty or broken body, a top-level array, text, number or boolean,
// and on a member of the wrong type; null yields an empty request.
// `hits_only`, when present, must be a boolean or null.
Result<ImportReq> decodeImportReq(std::string_view body);

// Whether a line of a products file holds a record whose status is "hit". A line that is not a
// record holds none.
bool isHitLine(std::string_view line);

// The URL with every trailing '/' removed.
std::string_view trimTrailingSlashes(std::string_view url);

// {"password":"…","username":"…"}: compact, keys in sorted order.
std::string loginBody(std::string_view username, std::string_view password);

// The archive system's login answer, as far as the import reads it.
struct LoginError {
  std::string Message;  // message
};
struct LoginResp {
  std::string Token;                // token
  std::optional<LoginError> Error;  // error: absent and null alike
};

// Decodes the first JSON value of the answer. Never fails: a broken answer decodes to nothing, and
// a member of the wrong type is passed over while the others still count.
LoginResp decodeLoginResp(std::string_view body);

// The counts an upload answer may carry, for the log: loaded, skipped, errored.
struct ImportCounts {
  std::optional<int64_t> Loaded;   // loaded
  std::optional<int64_t> Skipped;  // skipped
  std::optional<int64_t> Errored;  // errored
};

// Read as leniently as the login answer: members that are not integers count as absent.
ImportCounts decodeImportCounts(std::string_view body);

}  // namespace norvu
