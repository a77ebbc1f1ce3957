// The backgrounds of values out of their limits, the same in the main
// window's value boxes, the history table and the statistics.
#pragma once

#include <QColor>

#include "history/limits.h"

namespace korvel {

inline QColor LimitBackground(LimitLevel level) {
  switch (level) {
    case LimitLevel::kYellow: return QColor(255, 215, 0);
    case LimitLevel::kRed: return QColor(255, 96, 96);
    case LimitLevel::kNone: break;
  }
  return {};  // invalid: the widget's own background
}

}  // namespace korvel
