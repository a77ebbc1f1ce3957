// A growable array of trivially copyable values in memory hinted to huge
// pages (decode/large_memory.h). A vector of ten million rows touched page
// by page takes tens of thousands of page faults, which cost more than the
// work that fills it; here a few hundred. Growing copies, as a vector does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "decode/large_memory.h"

namespace korvel {

template <typename T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LargeArray() = default;
  LargeArray(LargeArray&&) noexcept = default;
  LargeArray& operator=(LargeArray&&) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }

  void reserve(std::size_t wanted) {
    if (wanted <= capacity_) return;
    // The allocation is rounded up to whole huge pages anyway: use them.
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    std::size_t bytes = wanted * sizeof(T);
    if (bytes >= kHugePage) bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    LargeMemory memory = AllocateLarge(bytes);
    if (size_ > 0) std::memcpy(memory.get(), memory_.get(), size_ * sizeof(T));
    memory_ = std::move(memory);
    capacity_ = bytes / sizeof(T);
  }
  void push_back(const T& value) {
    if (size_ == capacity_) reserve(std::max<std::size_t>(16, capacity_ * 2));
    data()[size_++] = value;
  }
  // Shrinks, or grows with values left unset.
  void resize(std::size_t size) {
    reserve(size);
    size_ = size;
  }
  void clear() { size_ = 0; }
  // Gives the memory back.
  void release() {
    memory_.reset();
    size_ = capacity_ = 0;
  }

 private:
  T* data() { return static_cast<T*>(memory_.get()); }
  const T* data() const { return static_cast<const T*>(memory_.get()); }

  LargeMemory memory_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace korvel
