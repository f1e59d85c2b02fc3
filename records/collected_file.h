// Reading collected.txt: one barcode per line, as the workers append them. Read in large blocks
// and split without an allocation per line; every line counts whatever its length.
#pragma once

#include <string>
#include <string_view>

#include "records/history.h"

namespace norvu {

// The barcodes of the file at `path`, gathered into a batch (sorted, ready to merge): each line,
// ended by LF or by the end of the file, trimmed of Unicode white space (trimUnicodeSpace), blank
// ones skipped. A file that cannot be opened yields an empty batch; a read error ends the reading
// there, keeping the lines before.
HistorySet::Batch readCollected(const std::string& path);

}  // namespace norvu
