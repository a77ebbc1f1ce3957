#include "support/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace korvel {

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max() - 1;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t ReadableMemoryBytes() {
  // What the system can still give without taking it from others: a read
  // past it ends in the out-of-memory killer, not in a message. A third of
  // it, since a growing buffer is copied into one twice its size (1.5 times
  // the limit at the peak), and the lines and records of the file need room
  // too.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (meminfo >> key >> kb >> unit) {
    if (key == "MemAvailable:") return std::min(kb * 1024 / 3, PhysicalMemoryBytes());
  }
  return PhysicalMemoryBytes();
}

FileStatus ReadWholeFile(const std::string& path, FileContent& content,
                         const ReadProgress& progress, std::uint64_t limit) {
  // Steps small enough that the window can answer its user between them.
  constexpr std::size_t kStep = 1 << 20;
  content = FileContent();
  ReadOnlyFile file(path);
  off_t size = 0;
  if (FileStatus status = file.Check(&size); !status.ok) return status;
  if (static_cast<std::uint64_t>(size) > limit) return FileStatus::Failed(kNotEnoughMemory);
  // The size is a hint: the file may grow or shrink while it is read, and a
  // pipe or device has none. The byte past the size lets the read that
  // finds the end need no larger block; past the limit, that byte is where
  // a device that never ends is given up.
  const std::size_t most = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max() / 2) + 1);
  std::size_t capacity = static_cast<std::size_t>(size) + 1;
  LargeMemory memory = AllocateLarge(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      if (capacity == most) return FileStatus::Failed(kNotEnoughMemory);
      const std::size_t larger_capacity = std::min(capacity * 2, most);
      LargeMemory larger = AllocateLarge(larger_capacity);
      std::memcpy(larger.get(), memory.get(), used);
      memory = std::move(larger);
      capacity = larger_capacity;
    }
    const ssize_t n = file.Read(static_cast<char*>(memory.get()) + used,
                                std::min(capacity - used, kStep));
    if (n < 0) return FileStatus::Failed(std::strerror(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (progress && !progress(used)) return {};
  }
  content.memory_ = std::move(memory);
  content.size_ = used;
  return {};
}

}  // namespace korvel
