/*
 * Finishes a capture: the frame cut off by its end goes to the sink, then the bad escapes not yet
 * reported.
 */
#include "input/kiss_reader.h"

namespace korvel {

void KissSource::Finish() {
  deframer_.Finish([this](std::span<const std::uint8_t> frame, bool cut_escape) { sink_.KissFrame(frame, cut_escape); },
                   [this](std::uint64_t length) { sink_.KissFrameTooLong(length); });
  // The deframer's count outlives Finish, so only the increase since the last report is sent.
  sink_.KissBadEscapes(deframer_.BadEscapes() - reported_escapes_);
  reported_escapes_ = deframer_.BadEscapes();
}

}  // namespace korvel
