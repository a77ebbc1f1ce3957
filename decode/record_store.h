// The decoded beacons of the current load, in decoding order.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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
  void Reset() { count_ = 0; }

  // The slot of the next record, RecordCount() raised by one. Its fields may
  // still hold an earlier load's record: the caller writes all of them.
  TelemetryRecord& Append() {
    const std::size_t block = count_ / kBlockSize;
    if (block == blocks_.size()) blocks_.push_back(std::make_unique<Block>());
    TelemetryRecord& slot = (*blocks_[block])[count_ % kBlockSize];
    ++count_;
    return slot;
  }

  int RecordCount() const { return static_cast<int>(count_); }
  bool Empty() const { return count_ == 0; }
  // 1 <= position <= RecordCount().
  const TelemetryRecord& At(int position) const {
    const auto index = static_cast<std::size_t>(position - 1);
    return (*blocks_[index / kBlockSize])[index % kBlockSize];
  }

 private:
  static constexpr std::size_t kBlockSize = 4096;
  using Block = std::array<TelemetryRecord, kBlockSize>;

  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t count_ = 0;
};

}  // namespace korvel
