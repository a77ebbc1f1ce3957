// Statistics of a channel over many rows from exact integer sums. Every
// channel's value is an increasing or decreasing affine function of an
// integer below 2^32 (the reading, or its square for the power channels),
// so sums of that integer and of its square, kept in 128 bits, give the
// mean and the spread of any range exactly: no cancellation, also for the
// reset time near 1.6e9, and blocks add up in any order.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "decode/channel_table.h"
#include "history/history_index.h"

namespace korvel {

__extension__ typedef __int128 Int128;

// The integer behind channel C's value.
template <std::size_t C>
inline std::int64_t ChannelInteger(const TelemetryRecord& record) {
  constexpr Channel channel = ChannelTable[C];
  const std::int64_t raw =
      ReadField(channel.reader, record.Value.bytes.data() + (channel.position - kFirstReadingPosition));
  if constexpr (channel.conversion == Conversion::kSquareScaled) {
    return raw * raw;
  } else {
    return raw;
  }
}

// The value of an integer (or a mean of them), the very double the record's
// Value[channel] gives for a whole one.
double ValueOfInteger(int channel, double integer);
// True when the value falls as the integer grows.
bool ValueFalls(int channel);

// One channel over a set of rows; rows are counted from the set's first.
struct ChannelSums {
  Int128 sum_of_squares = 0;
  Int128 sum = 0;
  std::int64_t count = 0;
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  std::int64_t greatest = std::numeric_limits<std::int64_t>::min();
  std::int64_t least_row = 0;  // the first row holding `least`
  std::int64_t greatest_row = 0;

  void Add(std::int64_t value, std::int64_t row) {
    sum += value;
    sum_of_squares += static_cast<Int128>(value) * value;
    ++count;
    if (value < least) {
      least = value;
      least_row = row;
    }
    if (value > greatest) {
      greatest = value;
      greatest_row = row;
    }
  }
  // `later` covers rows after every row of this one, from `row_offset` on.
  void Merge(const ChannelSums& later, std::int64_t row_offset) {
    if (later.count == 0) return;
    sum += later.sum;
    sum_of_squares += later.sum_of_squares;
    count += later.count;
    if (later.least < least) {
      least = later.least;
      least_row = later.least_row + row_offset;
    }
    if (later.greatest > greatest) {
      greatest = later.greatest;
      greatest_row = later.greatest_row + row_offset;
    }
  }
};

// A block of consecutive rows as stored: its rows are all full, so the count
// is the block's size, and 16-bit row offsets suffice.
struct BlockChannel {
  Int128 sum_of_squares;
  std::int64_t sum;
  std::int64_t least;
  std::int64_t greatest;
  std::uint16_t least_row;
  std::uint16_t greatest_row;
};
using BlockSums = std::array<BlockChannel, kChannelCount>;

inline constexpr int kBlockRowBits = 10;
inline constexpr int kBlockRows = 1 << kBlockRowBits;

// One channel over one block while it is summed: squares of integers below
// 2^16 add up in 64 bits over a block, only the wide channels need 128.
template <std::size_t C>
struct BlockAccumulator {
  static constexpr bool kWide = ChannelTable[C].reader == FieldReader::kUInt32BE ||
                                ChannelTable[C].conversion == Conversion::kSquareScaled;
  using Squares = std::conditional_t<kWide, Int128, std::int64_t>;

  Squares squares = 0;
  std::int64_t sum = 0;
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  std::int64_t greatest = std::numeric_limits<std::int64_t>::min();
  int least_row = 0;
  int greatest_row = 0;

  void Add(std::int64_t value, int row) {
    sum += value;
    squares += static_cast<Squares>(value) * value;
    if (value < least) {
      least = value;
      least_row = row;
    }
    if (value > greatest) {
      greatest = value;
      greatest_row = row;
    }
  }
  BlockChannel Sums() const {
    return {static_cast<Int128>(squares), sum, least, greatest, static_cast<std::uint16_t>(least_row),
            static_cast<std::uint16_t>(greatest_row)};
  }
};

// The sums of the kBlockRows records record_of(0), record_of(1), ...
template <typename RecordOf>
BlockSums SumBlock(const RecordStore& store, RecordOf record_of) {
  return [&]<std::size_t... C>(std::index_sequence<C...>) {
    std::tuple<BlockAccumulator<C>...> sums;
    for (int row = 0; row < kBlockRows; ++row) {
      const TelemetryRecord& record = store.At(record_of(row));
      (std::get<C>(sums).Add(ChannelInteger<C>(record), row), ...);
    }
    return BlockSums{std::get<C>(sums).Sums()...};
  }(std::make_index_sequence<kChannelCount>());
}

inline ChannelSums SumsOfBlock(const BlockChannel& block) {
  return {block.sum_of_squares, block.sum, kBlockRows, block.least, block.greatest, block.least_row,
          block.greatest_row};
}

// The statistics the sums give; minimum_record and friends are still rows
// (the caller maps them), out_of_limits and last are left to the caller.
ChannelStatistics StatisticsOfSums(int channel, const ChannelSums& sums);

}  // namespace korvel
