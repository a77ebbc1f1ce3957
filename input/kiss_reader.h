// KISS capture files: frames between FEND bytes, FEND and FESC escaped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/read_context.h"

namespace korvel {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

// A KISS frame of this length is a beacon: the command byte and 74 bytes.
inline constexpr std::size_t kKissBeaconLength = 75;

// Cuts a byte stream into unescaped frames, one byte at a time, so that it
// serves a file as well as a live stream. Every FEND ends the current frame
// and begins the next; FENDs back to back are idle fill and make no frame.
// Bytes before the first FEND are skipped.
class KissDeframer {
 public:
  // True when `byte` completed a frame, which Frame() holds until the next
  // call.
  bool Push(std::uint8_t byte);
  // The end of the stream: true when a frame cut off by it is pending, which
  // Frame() then holds. The deframer starts over afterwards.
  bool Finish();

  const std::vector<std::uint8_t>& Frame() const { return done_; }
  // FESC followed by a byte other than TFEND or TFESC: both bytes are kept.
  std::uint64_t BadEscapes() const { return bad_escapes_; }

 private:
  enum class State { kBeforeFirstFend, kInFrame, kAfterFesc };
  bool CloseFrame();

  State state_ = State::kBeforeFirstFend;
  std::vector<std::uint8_t> current_;
  std::vector<std::uint8_t> done_;
  std::uint64_t bad_escapes_ = 0;
};

// One unescaped frame: logged, checked for a reception time, and decoded
// when it is a beacon.
void ProcessKissFrame(std::span<const std::uint8_t> frame, ReadContext& context);

// A whole capture held in memory, then the end-of-file steps.
void ReadKissBytes(std::span<const std::uint8_t> bytes, ReadContext& context);

// A capture file, read in pieces; a file that cannot be read is reported and
// nothing of it is logged. The observer hears of every piece
// (ReportBytesRead); a stop ends the read there with context.stopped set.
// The end-of-file steps run after a whole read.
FileStatus ReadKissFile(const std::string& path, ReadContext& context);

}  // namespace korvel
