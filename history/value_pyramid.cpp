/*
 * Builds and queries the min/max tree. ExtendLevels folds each full group of kFanOut nodes into
 * the level above, and Truncate cuts every level back to before a row. AddNodes covers a Span's
 * whole leaves by climbing levels, and ToSpan turns the extremes, offset by base_, into channel
 * values.
 */
#include "history/value_pyramid.h"

namespace korvel {

ValuePyramid::ValuePyramid(int channel)
    : channel_(channel),
      base_(ChannelTable[static_cast<std::size_t>(channel)].conversion == Conversion::kSquareScaled
                ? 0
                : LowestReading(ChannelTable[static_cast<std::size_t>(channel)].reader)) {}

void ValuePyramid::ExtendLevels() {
  for (std::size_t level = 1;; ++level) {
    // Only whole groups make a parent: 20 leaves give 2 nodes at level 1 and none at level 2,
    // which ends the loop.
    const std::size_t size = levels_[level - 1].size() / kFanOut;
    if (size == 0) break;
    if (levels_.size() == level) levels_.emplace_back();
    const LargeArray<Node>& below = levels_[level - 1];
    LargeArray<Node>& nodes = levels_[level];
    while (nodes.size() < size) {
      const std::size_t first = nodes.size() * kFanOut;
      Node node = below[first];
      for (std::size_t i = first + 1; i < first + kFanOut; ++i) {
        node.low = std::min(node.low, below[i].low);
        node.high = std::max(node.high, below[i].high);
      }
      nodes.push_back(node);
    }
  }
}

void ValuePyramid::Truncate(int row) {
  // Leaves wholly before `row` survive, and each level above keeps only parents of whole groups of
  // survivors: row 300 keeps 18 leaves and 2 level-1 nodes.
  std::size_t size = static_cast<std::size_t>(std::max(row, 0) / kLeafRows);
  for (LargeArray<Node>& level : levels_) {
    if (level.size() > size) level.resize(size);
    size /= kFanOut;
  }
}

// Nodes [low, high) of the leaves, taking whole parents where they fit.
void ValuePyramid::AddNodes(std::size_t low, std::size_t high, Extremes& extremes) const {
  const auto add = [&](const Node& node) { extremes.Add(base_ + node.low, base_ + node.high); };
  for (std::size_t level = 0; level < levels_.size() && low < high; ++level) {
    const LargeArray<Node>& nodes = levels_[level];
    // Strays before the first and after the last multiple of kFanOut are added at this level, and
    // the rest climb: leaves [3, 20) add 3 to 7 and 16 to 19, then level 1 adds node 1.
    const std::size_t up_low = std::min((low + kFanOut - 1) / kFanOut * kFanOut, high);
    const std::size_t up_high = std::max(high / kFanOut * kFanOut, up_low);
    if (level + 1 == levels_.size() || up_low >= up_high) {
      for (std::size_t i = low; i < high; ++i) add(nodes[i]);
      return;
    }
    for (std::size_t i = low; i < up_low; ++i) add(nodes[i]);
    for (std::size_t i = up_high; i < high; ++i) add(nodes[i]);
    low = up_low / kFanOut;
    high = up_high / kFanOut;
  }
}

ValueSpan ValuePyramid::ToSpan(const Extremes& extremes) const {
  // With nothing added, least stays above greatest, which gives an empty span.
  if (extremes.least > extremes.greatest) return {};
  const double a = ValueOfInteger(channel_, static_cast<double>(extremes.least));
  const double b = ValueOfInteger(channel_, static_cast<double>(extremes.greatest));
  return ValueFalls(channel_) ? ValueSpan{b, a, false} : ValueSpan{a, b, false};
}

std::size_t ValuePyramid::MemoryBytes() const {
  std::size_t bytes = 0;
  for (const LargeArray<Node>& level : levels_) bytes += level.capacity() * sizeof(Node);
  return bytes;
}

}  // namespace korvel
