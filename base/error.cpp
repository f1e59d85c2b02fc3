/*
 * Builds file errors that keep both readable text and errno.
 */
#include "base/error.h"

#include <cstring>

namespace norvu {

Error sysError(const std::string& op, const std::string& path, int err) {
  return Error{op + " " + path + ": " + std::strerror(err), err, ErrorKind::IO};
}

}  // namespace norvu
