// Path cleaning on arbitrary request paths. The route table redirects every path to its clean
// form, so the clean form must be a fixed point (otherwise a client is redirected forever), must
// be rooted, and must hold no empty, "." or ".." segment that could name a route sideways.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/path_clean.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "path_clean_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = norvu::cleanPath(in);
  check(!out.empty() && out[0] == '/', "not rooted");
  check(norvu::cleanPath(out) == out, "the clean form is not clean: redirect loop");
  check(out.find("//") == std::string::npos, "a doubled slash");
  const std::string padded = out + "/";
  check(padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos,
        "a dot segment");
  if (out != "/")
    check((out.back() == '/') == (!in.empty() && in.back() == '/'), "trailing slash changed");
  return 0;
}
