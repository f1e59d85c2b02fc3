// Decoding of JSON string bodies, shared by the general JSON reader and the products-file fast
// path so that both turn the same bytes into the same text.
//  - Escapes: \" \\ \/ \b \f \n \r \t and \uXXXX; anything else after a backslash is a fault.
//  - A \u escape of a surrogate that is not a high half directly followed by a \u low half
//    becomes U+FFFD (the pair, when valid, becomes one code point).
//  - A raw byte below 0x20 inside the string is a fault.
// The input must already be valid UTF-8 (the callers repair it first); the output then is too.
#pragma once

#include <string>

namespace norvu {

// Bytes that must be readable past the `end` handed to the functions below (they load 16 bytes
// at a time). simdjson's padding and the products reader's buffers both provide more.
inline constexpr size_t kJSONScanSlack = 16;

// `p` points just after the opening quote. Appends the decoded body to `out` and returns the
// position just after the closing quote, or nullptr on a fault or when `end` comes first.
const char* unescapeJSONString(const char* p, const char* end, std::string& out);

// Checks the string body at p like unescapeJSONString, keeping nothing; returns the same position.
const char* skipJSONString(const char* p, const char* end);

// Like unescapeJSONString but with no bound: for text that a parser has already checked to hold
// a closing quote (simdjson's first stage), with kJSONScanSlack readable bytes after it.
const char* unescapeCheckedJSONString(const char* p, std::string& out);

}  // namespace norvu
