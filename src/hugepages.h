#ifndef KESTREL_HUGEPAGES_H
#define KESTREL_HUGEPAGES_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Large arrays that are filled once and then read at random (the LD
// triangle, the store's records) cost a page fault per 4 KiB page when first
// written, which is dear on virtual machines, and a TLB miss on most reads
// afterwards. Asking the kernel for transparent huge pages on their
// untouched storage makes both 512 times rarer. Only whole 2 MiB pages
// inside the range are advised; where the kernel has no such pages, or has
// them switched off, nothing changes.
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

// The whole huge pages inside [begin, begin + bytes): first and end address,
// equal when there is none.
struct HugePageRange {
  std::uintptr_t first;
  std::uintptr_t end;
};
HugePageRange hugePagesWithin(std::uintptr_t begin, std::size_t bytes);

void adviseHugePages(const void* begin, std::size_t bytes);

// Reserves room for n elements and advises the new storage before anything
// is written to it.
template <class T>
void reserveHugePages(std::vector<T>* v, std::size_t n) {
  v->reserve(n);
  adviseHugePages(v->data(), v->capacity() * sizeof(T));
}

#endif
