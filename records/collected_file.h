// Reading collected.txt: one barcode per line, as the workers append them. A file of a hundred
// million lines is read at close to the speed the system hands out its bytes: its two halves on
// two threads at once, each in file order (which is nearly sorted, the order the bitmaps take
// fastest). Every line counts whatever its length.
#pragma once

#include <cstdint>
#include <string>

#include "records/history.h"

namespace norvu {

// The history file's fixed name, in the working directory.
inline constexpr const char* kCollectedFile = "collected.txt";

struct CollectedRead {
  HistorySet set;
  // Where the lines were read from: 0, or after a snapshot the bytes it covered.
  uint64_t from = 0;
  // The offset just past the last line feed read: where a later read of lines appended since
  // goes on. An unfinished last line is in `set` but not covered, so the later read takes it
  // again once its line feed has come.
  uint64_t covered = 0;
  // The file was shorter than the `from` asked for: cut back or made anew, so it was read from its
  // start (`from` is then 0).
  bool restarted = false;
};

// The barcodes of the file at `path` from byte `from` (the start of a line) to its end: each line,
// ended by LF or by the end of the file, trimmed of Unicode white space (trimUnicodeSpace), blank
// ones skipped. A file that cannot be opened yields an empty set covering `from`; one shorter than
// `from` is read from its start (restarted); a read error ends the reading there, keeping the lines
// before. Another copy of the program in the same folder appends to the file too: a read from where
// the last one stopped takes in what it added.
CollectedRead readCollected(const std::string& path, uint64_t from = 0);

}  // namespace norvu
