// Before a job appends to its two line files, each must end on a whole line.
//
// A process ended in the middle of an append (the console window closed, killed, the machine off)
// can leave a record cut short at the end of the products file. The next job's first record would
// be glued to it, and the readers (the history loader, the CSV export), which stop at the first
// value that does not decode, would lose that record and every one after it, while collected.txt
// keeps the barcode from ever being asked again. A collected.txt edited by hand without a final
// line feed has the same fault in small: its last barcode and the first one appended become one.
#pragma once

#include <string>
#include <vector>

namespace norvu {

// The products file: an unfinished last line that begins like every record the program writes
// but does not decode (a record cut short) is cut off; any other unfinished last line (a record
// whose line feed is missing, the end of a record spread over lines by hand) gets its line feed.
// Cutting loses nothing: no reader could read it, and its barcode was never remembered (a worker
// writes the products line before the history and collected.txt), so the job asks for it again.
// Nothing happens to a missing or empty file or one that ends with a line feed, nor to a file
// another program is appending to (see file_lock.h); failures are left to the append that follows.
void mendProductsTail(const std::string& path);

// The barcodes of the products file's last `count` whole records, oldest first, each when it is one
// the program may have asked for (ASCII digits only); none while another program is appending to
// the file. A job writes the records of one step of its loop in one append and then their
// collected.txt lines in another, and steps one after the other; a kill between the two appends
// leaves those records, and only those (at most one per lookup in flight), without their
// collected.txt lines.
std::vector<std::string> lastRecordBarcodes(const std::string& path, size_t count);

// collected.txt: an unfinished last line gets its line feed (whatever it holds is a barcode to
// keep, or at worst a harmless fragment).
void mendCollectedTail(const std::string& path);

}  // namespace norvu
