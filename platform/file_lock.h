// Who may shorten a line file. Every job appends to its products file and collected.txt under a
// shared lock. Shortening a file (mending a cut-short last line at job start, taking back a
// failed append) is safe only while no other program appends to it, since what looks cut short
// may be another program's record still on its way in: so that needs the lock to itself, and is
// skipped when another holder is there. Two copies of the program pointed at the same products
// file (the second one falls back to another port) therefore never cut each other's records.
// The locks are advisory, holding no write back, and vanish with the process: a crash leaves
// nothing locked.
#pragma once

namespace norvu {

// Takes the shared lock on the open file, waiting while someone holds it exclusively.
bool lockShared(int fd);

// Takes the lock to itself only if nobody else holds it, without waiting. `holdsShared`: the
// descriptor holds the shared lock, which is converted. On failure the descriptor holds what it
// held before.
bool tryLockExclusive(int fd, bool holdsShared);

// The outcome of trying to take a file's lock to oneself.
enum class TryLock { Taken, Busy, Unavailable };

// Takes the lock to itself without waiting, for a descriptor holding no lock yet: Busy when another
// holder has the file locked, Unavailable when the file system offers no locks at all.
TryLock tryLockAlone(int fd);

// From the lock to itself back to the shared lock.
void backToShared(int fd);

// Around one record's append, between holders of the shared lock. Where the system puts each
// write at the file's end in one step (O_APPEND on a local POSIX file system) there is nothing to
// do and appendBegin answers false. Where it does not, it waits for its turn and answers true, and
// appendDone must follow the append: Wine carries out a Windows append as "find the end, then
// write there", so two programs appending at once overwrote each other's records, and a network
// share may do the same.
bool appendBegin(int fd);
void appendDone(int fd);

}  // namespace norvu
