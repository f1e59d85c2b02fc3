// Reading collected.txt: one barcode per line, as the workers append them. Read in large blocks
// and split without an allocation per line; every line counts whatever its length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "records/history.h"

namespace norvu {

// The history file's fixed name, in the working directory.
inline constexpr const char* kCollectedFile = "collected.txt";

// The barcodes of the file at `path`, gathered into a batch (sorted, ready to merge): each line,
// ended by LF or by the end of the file, trimmed of Unicode white space (trimUnicodeSpace), blank
// ones skipped. A file that cannot be opened yields an empty batch; a read error ends the reading
// there, keeping the lines before. `endOfLines`, when given, receives the bytes read through the
// last line feed: where reading on (insertCollectedFrom) starts.
HistorySet::Batch readCollected(const std::string& path, int64_t* endOfLines = nullptr);

// Another copy of the program in the same folder appends to collected.txt too. Reads the file's
// lines from byte `offset` on and inserts their barcodes into `set`, taking `mu` (the set's lock)
// only around each block's inserts, never around a read. Returns the offset to go on from next
// time: past the last line feed read, so an unfinished last line is inserted now and read again
// once whole. A file shorter than `offset` has been cut back or made anew and is read from its
// start; a file that cannot be opened leaves the set and the offset as they are.
int64_t insertCollectedFrom(const std::string& path, int64_t offset, HistorySet& set, Mutex& mu)
    ABSL_LOCKS_EXCLUDED(mu);

}  // namespace norvu
