// MD5 through OpenSSL's EVP interface: one-shot digest, then hex, high half of each byte first.
#include "platform/md5.h"

#include "base/hex.h"

#include <openssl/evp.h>

namespace norvu {

std::string md5hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest with MD5 cannot fail short of memory exhaustion; an empty digest would then show
  // up as a signature the service rejects, never as a crash.
  // Fetched once: EVP_md5() makes every digest look the algorithm up again under a global lock,
  // which 20 workers signing each request would contend on.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_Digest(text.data(), text.size(), digest, &len, md5 != nullptr ? md5 : EVP_md5(), nullptr);
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    appendHex(out, digest[i]);
  }
  return out;
}

}  // namespace norvu
