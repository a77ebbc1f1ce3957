// The outcome of reading or writing a file.
#pragma once

#include <string>
#include <utility>

namespace korvel {

// On failure, the reason in the words of the system (strerror).
struct FileStatus {
  bool ok = true;
  std::string reason;
  static FileStatus Failed(std::string why) { return {false, std::move(why)}; }
};

// The reason given for an input that does not fit into memory.
inline constexpr const char* kNotEnoughMemory = "not enough memory for this file";

}  // namespace korvel
