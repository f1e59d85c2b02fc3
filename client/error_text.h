// The Chinese a clerk reads for a system's or libcurl's failure. "No space left on device" or
// "Could not resolve host" mean nothing to most users of the console, so the few failures a clerk
// meets get a short Chinese sentence in front; the system's own text follows it in brackets, so
// that the IT person (and the log) still sees exactly what the system said. One table for the
// whole program, keyed by errno and by libcurl's code, never by the texts themselves.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvu {

// The Chinese for an errno ("" when the table has none).
std::string_view chineseForErrno(int err);

// The Chinese for a libcurl code, naming `peer` (中心库, Goods 系统) where the sentence needs it
// ("" when the table has none).
std::string chineseForCurl(int curlCode, std::string_view peer);

// "磁盘空间不足(products.jsonl: No space left on device)": the Chinese for the error's errno, or
// for `curlCode` when it is not 0, in front of `systemText`; `systemText` alone when the table
// has none.
std::string withChinese(const Error& err, const std::string& systemText, int curlCode = 0,
                        std::string_view peer = "服务器");

}  // namespace norvu
