// The "Content-Disposition" of a download, so that the browser saves it under the name of the file
// the user chose, Chinese names included. Browsers read the RFC 5987 form (filename*) for
// non-ASCII names and fall back to the plain filename where they do not.
#pragma once

#include <string>
#include <string_view>

namespace norvu {

// "attachment; filename=a.csv" for a name of token characters; otherwise a quoted ASCII stand-in
// (every other character an underscore) and, when the name is not plain ASCII, filename* with the
// UTF-8 bytes percent-escaped.
std::string attachmentDisposition(std::string_view fileName);

}  // namespace norvu
