// The decoded beacons of the current load, in decoding order.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "decode/large_memory.h"

namespace korvel {

inline constexpr int kChannelCount = 21;

struct TelemetryRecord {
  std::array<double, kChannelCount> Value{};
  std::string Path;    // source call, " -> ", destination call
  std::string RxTime;  // reception time, at most 19 characters
  std::string ObcTime; // on-board clock as date text; empty when out of range
};

// Positions 1..RecordCount(). The store grows with the load in blocks that
// never move: a record stays where it is while later ones are appended (the
// window may read it in between), and growing copies nothing. A reset keeps
// the blocks and the records' text buffers, so a reload allocates nothing.
class RecordStore {
 public:
  RecordStore() = default;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore();

  void Reset() { count_ = 0; }

  // The slot of the next record, RecordCount() raised by one. Its fields may
  // still hold an earlier load's record: the caller writes all of them.
  TelemetryRecord& Append() {
    const std::size_t block = count_ / kBlockRecords;
    if (block == blocks_.size()) AddBlock();
    TelemetryRecord& slot = Block(block)[count_ % kBlockRecords];
    ++count_;
    return slot;
  }

  int RecordCount() const { return static_cast<int>(count_); }
  bool Empty() const { return count_ == 0; }
  // 1 <= position <= RecordCount().
  const TelemetryRecord& At(int position) const {
    const auto index = static_cast<std::size_t>(position - 1);
    return Block(index / kBlockRecords)[index % kBlockRecords];
  }

 private:
  // 4 MiB a block, so that the system can back it with huge pages: a load
  // of a million records then takes a few hundred page faults, not 80,000.
  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
  static constexpr std::size_t kBlockRecords = kBlockBytes / sizeof(TelemetryRecord);

  void AddBlock();
  TelemetryRecord* Block(std::size_t i) const {
    return static_cast<TelemetryRecord*>(blocks_[i].get());
  }

  std::vector<LargeMemory> blocks_;
  std::size_t count_ = 0;
};

}  // namespace korvel
