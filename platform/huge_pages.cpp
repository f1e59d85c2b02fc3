/*
 * Rounds a range inward to whole 2 MB pages and hands that to madvise; without MADV_HUGEPAGE it
 * does nothing.
 */
#include "platform/huge_pages.h"

#include <cstdint>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace norvu {

void adviseHugePages(void* p, size_t bytes) {
#if !defined(_WIN32) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  // With p = 0x2ff000 and 4 MB, from is 0x400000 and to is 0x600000.
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace norvu
