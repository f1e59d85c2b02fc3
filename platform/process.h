// Process ids, for files a process names after itself so that a later process can tell its
// leftovers (the process is gone) from files another running copy still uses.
#pragma once

#include <cstdint>

namespace norvu {

int64_t currentProcessId();
// Whether a process with this id runs now (a reused id reads as running: the caller then keeps
// what it would have removed, which is the harmless way to err).
bool processRunning(int64_t pid);

}  // namespace norvu
