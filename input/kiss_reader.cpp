#include "input/kiss_reader.h"

namespace korvel {

void KissSource::Finish() {
  deframer_.Finish([this](std::span<const std::uint8_t> frame) { sink_.KissFrame(frame); },
                   [this](std::uint64_t length) { sink_.KissFrameTooLong(length); });
  sink_.KissBadEscapes(deframer_.BadEscapes() - reported_escapes_);
  reported_escapes_ = deframer_.BadEscapes();
}

}  // namespace korvel
