// Memory for large buffers (record blocks, whole input files), hinted to be
// backed by huge pages: touching fresh memory page by page is what costs
// most when a load of a million beacons fills it.
#pragma once

#include <cstddef>
#include <memory>

namespace korvel {

struct LargeMemoryFree {
  void operator()(void* memory) const;
};
using LargeMemory = std::unique_ptr<void, LargeMemoryFree>;

// Uninitialised; throws std::bad_alloc when the system has no memory left.
// Below 2 MiB it is plain heap memory.
LargeMemory AllocateLarge(std::size_t bytes);

}  // namespace korvel
