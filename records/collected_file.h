// Reading collected.txt: one barcode per line, as the workers append them. Read in large blocks
// and split without an allocation per line; every line counts whatever its length.
#pragma once

#include <string>
#include <string_view>

#include "records/history.h"

namespace norvu {

// `s` without leading and trailing white space (the Unicode White_Space characters: ASCII
// space, tab, LF, VT, FF, CR, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

// The barcodes of the file at `path`, gathered into a batch (sorted, ready to merge): each line,
// ended by LF or by the end of the file, trimmed, blank ones skipped. A file that cannot be
// opened yields an empty batch; a read error ends the reading there, keeping the lines before.
HistorySet::Batch readCollected(const std::string& path);

}  // namespace norvu
