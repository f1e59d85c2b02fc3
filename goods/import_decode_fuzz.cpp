// The import request (POST /api/import) and the archive system's login answer on arbitrary bytes.
// The login answer comes from outside, so its decoder must take anything; a request that decodes
// must survive being sent on as the login body (same user name and password after a round trip).
// Every text either decodes to is valid UTF-8: invalid bytes and lone surrogate escapes become
// U+FFFD.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "goods/import_decode.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "import_decode_fuzz: %s\n", what);
  std::abort();
}

bool validText(const std::string& s) { return simdjson::validate_utf8(s.data(), s.size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  norvu::LoginResp login = norvu::decodeLoginResp(text);
  check(validText(login.Token), "a login token is not valid UTF-8");
  check(!login.Error || validText(login.Error->Message),
        "a login error message is not valid UTF-8");

  if (auto decoded = norvu::decodeImportReq(text); decoded.ok()) {
    const norvu::ImportReq& req = *decoded;
    check(validText(req.APIURL) && validText(req.Username) && validText(req.Password),
          "a decoded import request is not valid UTF-8");
    std::string_view base = norvu::trimTrailingSlashes(req.APIURL);
    check(base.empty() || base.back() != '/', "a trailing slash survives trimming");
    check(req.APIURL.compare(0, base.size(), base) == 0, "trimming changed more than the end");
    auto echo = norvu::decodeImportReq(norvu::loginBody(req.Username, req.Password));
    check(echo.ok(), "the login body does not decode");
    check(echo->Username == req.Username && echo->Password == req.Password,
          "the login body carries other credentials than the request");
  }
  return 0;
}
