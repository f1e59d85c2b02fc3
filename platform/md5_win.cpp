// MD5 through Windows CNG (BCryptHash, Windows 10 and later): the same digest as OpenSSL's without
// shipping OpenSSL inside the program. The algorithm handle is opened once and shared: CNG's
// algorithm providers are safe to use from many threads, and opening one is the expensive part.
#include "platform/md5.h"

// bcrypt.h uses the types windows.h defines, so windows.h comes first, in a block of its own.
#include <windows.h>

#include <bcrypt.h>

namespace norvu {

namespace {

BCRYPT_ALG_HANDLE md5Algorithm() {
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0)
      return BCRYPT_ALG_HANDLE{};
    return h;
  }();
  return alg;
}

}  // namespace

std::string md5hex(std::string_view text) {
  unsigned char digest[16];
  // A failure (no MD5 provider) leaves an empty digest: the service then rejects the signature,
  // which the job reports, instead of the program crashing.
  BCRYPT_ALG_HANDLE alg = md5Algorithm();
  if (alg == nullptr ||
      BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                 static_cast<ULONG>(text.size()), digest, sizeof digest) < 0)
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

}  // namespace norvu
