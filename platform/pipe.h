// An anonymous pipe as two C runtime descriptors, read end first (binary on Windows): what tests
// use to feed the program's standard-input readers.
#pragma once

namespace norvu {

bool openPipe(int fds[2]);

}  // namespace norvu
