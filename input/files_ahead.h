// The small captures of a load read ahead on a thread of their own while
// the file before them is decoded: a load of ten thousand files of one pass
// each pays for their opening and reading beside the decoding, not in it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/load.h"

namespace korvel {

class FilesAhead {
 public:
  // Regular files up to this size are read ahead; a larger one, anything
  // else (a pipe, a device) and a file that could not be read are left to
  // the loader, which reads and reports them as ever.
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  // How many files at most wait read ahead.
  static constexpr std::size_t kAhead = 32;

  // The captures of `entries` (a load's list, which outlives this) are
  // read ahead; the thread starts only for more than one.
  explicit FilesAhead(const std::vector<FileEntry>& entries);
  ~FilesAhead();
  FilesAhead(const FilesAhead&) = delete;
  FilesAhead& operator=(const FilesAhead&) = delete;

  // The bytes of entry `i`, read whole; none when the loader is to read it
  // itself. Asked in ascending order of i.
  std::optional<std::vector<std::uint8_t>> Take(std::size_t i);

 private:
  enum class State { kPending, kRead, kLeft };
  struct Slot {
    State state = State::kPending;
    std::vector<std::uint8_t> bytes;
  };
  void Run();

  bool Wanted(std::size_t i) const { return entries_[i].kind == InputKind::kKiss; }

  const std::vector<FileEntry>& entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t taken_ = 0;  // files asked for so far
  bool stop_ = false;
  // Each side wakes the other only when it waits, and the reader only once
  // half of what it read ahead is taken: a file costs no switch of threads.
  std::size_t reader_waits_for_ = 0;  // taken_ at which the waiting reader goes on; 0: it reads
  std::size_t loader_waits_for_ = 0;  // the file the loader waits for, plus one; 0: none
  std::thread thread_;
};

}  // namespace korvel
