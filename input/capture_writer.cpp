/*
 * Gathers KISS frames and writes them in one append, up to timed_ on Flush. A failed append clears
 * the buffer, and later Adds and Writes do nothing.
 */
#include "input/capture_writer.h"

namespace korvel {

void CaptureWriter::Add(std::span<const std::uint8_t> frame, bool timestamp) {
  if (!status_.ok) return;
  AppendKissFrame(frame, buffer_);
  if (!timestamp) timed_ = buffer_.size();
}

bool CaptureWriter::Write(std::size_t bytes) {
  if (!status_.ok) return false;
  if (bytes == 0) return true;
  status_ = capture_.Append({buffer_.data(), bytes});
  if (!status_.ok) {
    buffer_.clear();
    timed_ = 0;
    return false;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bytes));
  timed_ = 0;
  return true;
}

}  // namespace korvel
