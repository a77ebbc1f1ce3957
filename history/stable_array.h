// An array one thread appends to while another reads what was published:
// the elements live in chunks that never move, and the table of chunks is
// reserved whole up front, so appending never relocates what a reader sees.
// Publishing (and seeing) a size is the owner's business. Chunks are left
// unset and hinted to huge pages, as the store's blocks are.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "decode/large_memory.h"

namespace korvel {

template <typename T, std::size_t kChunkBits>
class StableArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;

  // Room for `max_size` elements; only the chunks reached take memory.
  explicit StableArray(std::size_t max_size) { chunks_.reserve(max_size / kChunk + 1); }

  // The writer's: element `index` (== the size so far) made writable.
  T& Grow(std::size_t index) {
    if (index >> kChunkBits == chunks_.size()) chunks_.push_back(AllocateLarge(kChunk * sizeof(T)));
    return (*this)[index];
  }
  T& operator[](std::size_t index) { return static_cast<T*>(chunks_[index >> kChunkBits].get())[index & (kChunk - 1)]; }
  const T& operator[](std::size_t index) const {
    return static_cast<const T*>(chunks_[index >> kChunkBits].get())[index & (kChunk - 1)];
  }

  std::size_t MemoryBytes() const {
    return chunks_.size() * kChunk * sizeof(T) + chunks_.capacity() * sizeof(LargeMemory);
  }

 private:
  std::vector<LargeMemory> chunks_;
};

}  // namespace korvel
