// The MD5 digest that signs lookup requests (the account id and the barcode with its timestamp).
#pragma once

#include <string>
#include <string_view>

namespace norvu {

// The MD5 digest of the bytes of `text` as 32 lower-case hexadecimal characters.
std::string md5hex(std::string_view text);

}  // namespace norvu
