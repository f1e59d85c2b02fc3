// Large key arrays (tens of megabytes) are touched once from end to end while being filled. With
// ordinary 4 KB pages that costs one page fault per 4 KB, which under virtualisation adds up to a
// good part of the start-up time; asking for 2 MB pages cuts the faults 512-fold. A hint only:
// where the system has no such pages nothing changes.
#pragma once

#include <cstddef>

namespace norvu {

// Advises huge pages for the 2 MB-aligned part of [p, p + bytes), before it is first touched.
void adviseHugePages(void* p, size_t bytes);

}  // namespace norvu
