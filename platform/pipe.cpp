/*
 * Opens a pipe through the C runtime or POSIX; false means none was created.
 */
#include "platform/pipe.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace norvu {

bool openPipe(int fds[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 65536, _O_BINARY) == 0;
#else
  return ::pipe(fds) == 0;
#endif
}

}  // namespace norvu
