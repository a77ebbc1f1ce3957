// A whole file read into memory, and how much memory the machine has: the
// tests make files too large to hold against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "decode/large_memory.h"
#include "input/file_read.h"
#include "input/file_status.h"

namespace korvel {

// A whole file in memory.
class FileContent {
 public:
  std::string_view View() const {
    return {static_cast<const char*>(memory_.get()), size_};
  }

 private:
  friend FileStatus ReadWholeFile(const std::string& path, FileContent& content,
                                  const ReadProgress& progress, std::uint64_t limit);
  LargeMemory memory_;
  std::size_t size_ = 0;
};

// The machine's physical memory in bytes: more than this cannot be held.
std::uint64_t PhysicalMemoryBytes();
// How much a file read whole may take: a third of the memory the system has
// available now (at most the physical memory).
std::uint64_t ReadableMemoryBytes();

// The whole file into `content`, read in steps of a megabyte into one block
// sized for a regular file. `progress`, when given, hears of every step; its
// false ends the read with `content` empty and the status ok. A file of more
// than `limit` bytes fails with kNotEnoughMemory: a regular one at once, a
// pipe or device once it has given that much.
FileStatus ReadWholeFile(const std::string& path, FileContent& content,
                         const ReadProgress& progress = {},
                         std::uint64_t limit = ReadableMemoryBytes());

}  // namespace korvel
