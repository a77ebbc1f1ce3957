// The decoded beacons of the current load, in decoding order.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <future>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include "decode/large_memory.h"

namespace korvel {

inline constexpr int kChannelCount = 21;

// Up to N bytes of any values, held in place: a record with such texts owns
// no heap memory, so a million of them cost their size and nothing more.
template <std::size_t N>
class FixedText {
  static_assert(N > 0 && N <= 255, "the length is kept in one byte");

 public:
  FixedText() = default;
  FixedText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }

  // Keeps the first N bytes of `text`.
  void assign(std::string_view text) {
    size_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), size_, bytes_.data());
  }
  void clear() { size_ = 0; }

  std::string_view view() const { return {bytes_.data(), size_}; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const FixedText& text, std::string_view other) { return text.view() == other; }

 private:
  std::array<char, N> bytes_{};
  std::uint8_t size_ = 0;
};

// The beacon positions the channels read (25..74), kept as received: a
// channel's value is computed from them when asked, by the channel table's
// conversion, so it is exactly the double a decoder storing doubles would
// hold, in a quarter of the room.
inline constexpr int kFirstReadingPosition = 25;
inline constexpr int kReadingBytes = 50;

class ChannelReadings {
 public:
  // The engineering value of channel 0..20.
  double operator[](int channel) const;

  std::array<std::uint8_t, kReadingBytes> bytes{};
};

struct TelemetryRecord {
  ChannelReadings Value;       // Value[channel]: the channel's value
  FixedText<15> Path;          // source call, " -> ", destination call
  FixedText<19> RxTime;        // reception time, its first 19 bytes
  std::uint32_t ObcSeconds{};  // on-board clock, seconds since 1970; shown as a date
};

// 50 bytes of readings and 40 of the rest; a million records take 92 MB.
static_assert(sizeof(TelemetryRecord) <= 92, "a record grew");
static_assert(std::is_trivially_copyable_v<TelemetryRecord> && std::is_trivially_destructible_v<TelemetryRecord>);

// Positions 1..RecordCount(). The store grows with the load in blocks that
// never move: a record stays where it is while later ones are appended, and
// growing copies nothing. One thread appends while others read: a record is
// written before the count that shows it is published, and the table of
// blocks is reserved whole up front, so a reader on another thread may read
// any position up to the count it saw without a lock. A reset keeps the
// blocks, so a reload allocates nothing; it must not race with readers.
class RecordStore {
 public:
  RecordStore() { blocks_.reserve(kMaxBlocks); }
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore();

  void Reset() {
    count_.store(0, std::memory_order_release);
    ++resets_;
  }
  // Counts the resets: a reader that saw the same count of resets and
  // RecordCount() n before sees the same records 1..n now.
  std::uint64_t Resets() const { return resets_; }

  // Copies `record` to the end, then shows it: RecordCount() raised by one.
  // Beyond kMaxRecords nothing is kept (a count must fit an int).
  void Append(const TelemetryRecord& record) {
    const std::size_t count = count_.load(std::memory_order_relaxed);
    if (count >= kMaxRecords) return;
    if (count == constructed_) ConstructNext();
    Slot(count) = record;
    count_.store(count + 1, std::memory_order_release);
  }

  int RecordCount() const { return static_cast<int>(count_.load(std::memory_order_acquire)); }
  bool Empty() const { return RecordCount() == 0; }
  // 1 <= position <= RecordCount().
  const TelemetryRecord& At(int position) const {
    return const_cast<RecordStore*>(this)->Slot(static_cast<std::size_t>(position - 1));
  }

 private:
  // Blocks double from 64 records up to 4,096, so that a small load touches
  // little memory; after them every block takes 4 MiB, which the system can
  // back with huge pages: a load of a million records then takes a few
  // hundred page faults, not 80,000.
  static constexpr std::size_t kFirstBlockRecords = 64;
  static constexpr std::size_t kDoublings = 6;
  static constexpr std::size_t kLargeBlockRecords = (std::size_t{4} << 20) / sizeof(TelemetryRecord);
  static constexpr std::size_t kGrowingRecords = kFirstBlockRecords * ((std::size_t{2} << kDoublings) - 1);
  static constexpr std::size_t kMaxRecords = std::numeric_limits<int>::max();
  // Enough for kMaxRecords; the untouched part of the table costs no memory.
  static constexpr std::size_t kMaxBlocks =
      kDoublings + 1 + (kMaxRecords - kGrowingRecords) / kLargeBlockRecords + 1;

  static std::size_t BlockSize(std::size_t block) {
    return block <= kDoublings ? kFirstBlockRecords << block : kLargeBlockRecords;
  }
  TelemetryRecord& Slot(std::size_t index) {
    std::size_t block;
    std::size_t offset;
    if (index < kGrowingRecords) {
      block = static_cast<std::size_t>(std::bit_width(index / kFirstBlockRecords + 1)) - 1;
      offset = index - kFirstBlockRecords * ((std::size_t{1} << block) - 1);
    } else {
      block = kDoublings + 1 + (index - kGrowingRecords) / kLargeBlockRecords;
      offset = (index - kGrowingRecords) % kLargeBlockRecords;
    }
    return static_cast<TelemetryRecord*>(blocks_[block].get())[offset];
  }
  // Records are made one by one as the store first reaches them.
  void ConstructNext();

  std::vector<LargeMemory> blocks_;
  // The next large block, allocated and its pages touched on another
  // thread while this one fills the block before: the system's zeroing of
  // fresh pages is what a large load waits for most.
  std::future<LargeMemory> next_block_;
  std::atomic<std::size_t> count_{0};
  std::uint64_t resets_ = 0;  // Reset() runs while no reader reads
  std::size_t constructed_ = 0;  // records made so far, the highest count reached
  std::size_t capacity_ = 0;     // records the blocks have room for
};

}  // namespace korvel
