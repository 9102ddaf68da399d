#include "hugepages.h"

#include <sys/mman.h>

HugePageRange hugePagesWithin(std::uintptr_t begin, std::size_t bytes) {
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (begin + bytes) & ~(kHugePageBytes - 1);
  return end > first ? HugePageRange{first, end} : HugePageRange{first, first};
}

void adviseHugePages(const void* begin, std::size_t bytes) {
  if (begin == nullptr) return;
  const HugePageRange range = hugePagesWithin(reinterpret_cast<std::uintptr_t>(begin), bytes);
  if (range.end == range.first) return;
#ifdef MADV_HUGEPAGE
  // Advice only: a kernel without the feature refuses it and the pages stay small.
  (void)madvise(reinterpret_cast<void*>(range.first), range.end - range.first, MADV_HUGEPAGE);
#endif
}
