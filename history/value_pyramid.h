// The smallest and largest value of one channel over any range of rows, in
// time that does not grow with the range: leaves of kLeafRows rows, each
// level above joining kFanOut nodes. Only whole leaves and whole nodes are
// kept; a range's ragged edges are read from the rows themselves. Nodes
// hold the channel's integer (see channel_moments.h) less its least, in 32
// bits: half the room of two doubles, so leaves can be half as long.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "history/channel_moments.h"
#include "history/large_array.h"

namespace korvel {

class ValuePyramid {
 public:
  static constexpr int kLeafRows = 16;
  static constexpr int kFanOut = 8;

  explicit ValuePyramid(int channel);

  // Takes in rows up to `rows` (whole leaves only); integer_of_row(row) is
  // the channel's integer in that row.
  template <typename IntegerOfRow>
  void Extend(int rows, IntegerOfRow integer_of_row);
  // Forgets rows from `row` on, for an order that changed there.
  void Truncate(int row);
  template <typename IntegerOfRow>
  ValueSpan Span(int first, int last, IntegerOfRow integer_of_row) const;
  std::size_t MemoryBytes() const;
  // Room for the leaves of `rows` rows at once, for a build in pieces that
  // would otherwise grow the leaves piece by piece.
  void Reserve(int rows) {
    if (levels_.empty()) levels_.emplace_back();
    levels_[0].reserve(static_cast<std::size_t>(rows / kLeafRows));
  }
  // Rows taken in so far: whole leaves.
  int Rows() const { return levels_.empty() ? 0 : static_cast<int>(levels_[0].size()) * kLeafRows; }

 private:
  struct Node {
    std::uint32_t low;
    std::uint32_t high;
  };
  struct Extremes {
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    std::int64_t greatest = std::numeric_limits<std::int64_t>::min();
    void Add(std::int64_t low, std::int64_t high) {
      least = std::min(least, low);
      greatest = std::max(greatest, high);
    }
  };

  void ExtendLevels();
  void AddNodes(std::size_t low, std::size_t high, Extremes& extremes) const;
  ValueSpan ToSpan(const Extremes& extremes) const;

  int channel_;
  std::int64_t base_;  // the channel's least integer
  std::vector<LargeArray<Node>> levels_;
};

template <typename IntegerOfRow>
void ValuePyramid::Extend(int rows, IntegerOfRow integer_of_row) {
  if (levels_.empty()) levels_.emplace_back();
  LargeArray<Node>& leaves = levels_[0];
  const auto wanted = static_cast<std::size_t>(rows / kLeafRows);
  if (leaves.size() >= wanted) return;
  // The first build takes exactly what it needs; later ones grow as vectors do.
  if (leaves.empty()) leaves.reserve(wanted);
  while (leaves.size() < wanted) {
    const int first = static_cast<int>(leaves.size()) * kLeafRows;
    Extremes extremes;
    for (int row = first; row < first + kLeafRows; ++row) {
      const std::int64_t value = integer_of_row(row);
      extremes.Add(value, value);
    }
    leaves.push_back({static_cast<std::uint32_t>(extremes.least - base_),
                      static_cast<std::uint32_t>(extremes.greatest - base_)});
  }
  ExtendLevels();
}

template <typename IntegerOfRow>
ValueSpan ValuePyramid::Span(int first, int last, IntegerOfRow integer_of_row) const {
  Extremes extremes;
  if (last < first) return {};
  const int leaf_count = levels_.empty() ? 0 : static_cast<int>(levels_[0].size());
  // Whole leaves inside the range: [low, high).
  const int low = (first + kLeafRows - 1) / kLeafRows;
  const int high = std::min((last + 1) / kLeafRows, leaf_count);
  const auto add_rows = [&](int from, int to) {
    for (int row = from; row <= to; ++row) {
      const std::int64_t value = integer_of_row(row);
      extremes.Add(value, value);
    }
  };
  if (low >= high) {
    add_rows(first, last);
  } else {
    add_rows(first, low * kLeafRows - 1);
    add_rows(high * kLeafRows, last);
    AddNodes(static_cast<std::size_t>(low), static_cast<std::size_t>(high), extremes);
  }
  return ToSpan(extremes);
}

}  // namespace korvel
