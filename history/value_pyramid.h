// The smallest and largest value of one channel over any range of rows, in
// time that does not grow with the range: leaves of kLeafRows rows, each
// level above joining kFanOut nodes. Only whole leaves and whole nodes are
// kept; a range's ragged edges are read from the rows themselves.
#pragma once

#include <functional>
#include <vector>

#include "history/history_index.h"

namespace korvel {

class ValuePyramid {
 public:
  static constexpr int kLeafRows = 32;
  static constexpr int kFanOut = 8;

  using ValueOfRow = std::function<double(int row)>;

  // Takes in rows up to `rows` (whole leaves only).
  void Extend(int rows, const ValueOfRow& value_of_row);
  // Forgets rows from `row` on, for an order that changed there.
  void Truncate(int row);
  ValueSpan Span(int first, int last, const ValueOfRow& value_of_row) const;
  std::size_t MemoryBytes() const;

 private:
  struct Node {
    double low;
    double high;
  };
  std::vector<std::vector<Node>> levels_;
};

}  // namespace korvel
