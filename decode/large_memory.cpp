/*
 * Small requests go to malloc. From 2 MiB on, the size is rounded up to whole 2 MiB units, aligned
 * to 2 MiB and hinted for huge pages where madvise exists. Both kinds are released by std::free.
 */
#include "decode/large_memory.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvel {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void LargeMemoryFree::operator()(void* memory) const { std::free(memory); }

LargeMemory AllocateLarge(std::size_t bytes) {
  if (bytes < kHugePage) {
    // A zero request takes one byte, so null means only failure.
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return LargeMemory(memory);
  }
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // For example, 5 MiB rounds up to 6 MiB, three units.
  void* memory = std::aligned_alloc(kHugePage, rounded == 0 ? kHugePage : rounded);
  if (memory == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  ::madvise(memory, rounded, MADV_HUGEPAGE);  // a hint; fine to fail
#endif
  return LargeMemory(memory);
}

}  // namespace korvel
