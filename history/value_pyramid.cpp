#include "history/value_pyramid.h"

#include <algorithm>

namespace korvel {

namespace {

void Widen(ValueSpan& span, double low, double high) {
  if (span.empty) {
    span = {low, high, false};
    return;
  }
  span.low = std::min(span.low, low);
  span.high = std::max(span.high, high);
}

}  // namespace

void ValuePyramid::Extend(int rows, const ValueOfRow& value_of_row) {
  if (levels_.empty()) levels_.emplace_back();
  std::vector<Node>& leaves = levels_[0];
  const auto wanted = static_cast<std::size_t>(rows / kLeafRows);
  if (leaves.size() >= wanted) return;
  // The first build takes exactly what it needs; later ones grow as vectors do.
  if (leaves.empty()) leaves.reserve(wanted);
  while (leaves.size() < wanted) {
    const int first = static_cast<int>(leaves.size()) * kLeafRows;
    Node node{value_of_row(first), 0};
    node.high = node.low;
    for (int row = first + 1; row < first + kLeafRows; ++row) {
      const double value = value_of_row(row);
      node.low = std::min(node.low, value);
      node.high = std::max(node.high, value);
    }
    leaves.push_back(node);
  }
  for (std::size_t level = 1;; ++level) {
    const std::size_t size = levels_[level - 1].size() / kFanOut;
    if (size == 0) break;
    if (levels_.size() == level) levels_.emplace_back();
    const std::vector<Node>& below = levels_[level - 1];
    std::vector<Node>& nodes = levels_[level];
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
  std::size_t size = static_cast<std::size_t>(std::max(row, 0) / kLeafRows);
  for (std::vector<Node>& level : levels_) {
    if (level.size() > size) level.resize(size);
    size /= kFanOut;
  }
}

ValueSpan ValuePyramid::Span(int first, int last, const ValueOfRow& value_of_row) const {
  ValueSpan span;
  if (last < first) return span;
  const int leaf_count = levels_.empty() ? 0 : static_cast<int>(levels_[0].size());
  // Whole leaves inside the range, [low, high).
  std::size_t low = static_cast<std::size_t>((first + kLeafRows - 1) / kLeafRows);
  std::size_t high = static_cast<std::size_t>(std::min((last + 1) / kLeafRows, leaf_count));
  if (low >= high) {
    for (int row = first; row <= last; ++row) {
      const double value = value_of_row(row);
      Widen(span, value, value);
    }
    return span;
  }
  for (int row = first; row < static_cast<int>(low) * kLeafRows; ++row) {
    const double value = value_of_row(row);
    Widen(span, value, value);
  }
  for (int row = static_cast<int>(high) * kLeafRows; row <= last; ++row) {
    const double value = value_of_row(row);
    Widen(span, value, value);
  }
  for (std::size_t level = 0; level < levels_.size() && low < high; ++level) {
    const std::vector<Node>& nodes = levels_[level];
    const std::size_t up_low = std::min((low + kFanOut - 1) / kFanOut * kFanOut, high);
    const std::size_t up_high = std::max(high / kFanOut * kFanOut, up_low);
    const bool last_level = level + 1 == levels_.size() || up_low >= up_high;
    const std::size_t stop = last_level ? high : up_low;
    for (std::size_t i = low; i < stop; ++i) Widen(span, nodes[i].low, nodes[i].high);
    if (last_level) break;
    for (std::size_t i = up_high; i < high; ++i) Widen(span, nodes[i].low, nodes[i].high);
    low = up_low / kFanOut;
    high = up_high / kFanOut;
  }
  return span;
}

std::size_t ValuePyramid::MemoryBytes() const {
  std::size_t bytes = 0;
  for (const std::vector<Node>& level : levels_) bytes += level.capacity() * sizeof(Node);
  return bytes;
}

}  // namespace korvel
