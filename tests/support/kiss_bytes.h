// A whole KISS capture held in memory, handed to the sink as the file
// reader hands a capture: the way tests and fuzz targets load bytes they
// made.
#pragma once

#include <cstdint>
#include <span>

#include "input/kiss_reader.h"

namespace korvel {

// Feed and Finish.
inline void ReadKissBytes(std::span<const std::uint8_t> bytes, FrameDispatcher& sink) {
  KissSource source(sink);
  source.Feed(bytes);
  source.Finish();
}

}  // namespace korvel
