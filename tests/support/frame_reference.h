// A reference for the field readers of decode/frame_bytes.h: a 512-byte frame
// buffer with checked readers of every width, byte order and sign, built on
// one generic byte combiner. Slow and general, so that the fast readers the
// product uses have something independent to be held against.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvel::reference {

// Where the combiner's message about a bad range goes.
class MessageHook {
 public:
  virtual ~MessageHook() = default;
  virtual void ShowMessage(std::string_view text) = 0;
};

inline constexpr std::string_view kStartAfterEndMessage =
    "Start record can not be greater then End record...!";

// Positions 1 to 512 of the current frame. Writers overwrite only the
// positions of the new frame: bytes past its end keep those of an earlier,
// longer frame, since nothing ever clears the buffer.
class FrameBytes {
 public:
  static constexpr int kFirst = 1;
  static constexpr int kLast = 512;

  static constexpr bool InRange(int position) {
    return position >= kFirst && position <= kLast;
  }

  // A store outside 1..512 is ignored.
  void Set(int position, std::uint8_t value) {
    if (InRange(position)) bytes_[static_cast<std::size_t>(position - 1)] = value;
  }
  // Stores bytes[0] at position 1, bytes[1] at 2, ... up to position 512.
  void Assign(std::span<const std::uint8_t> bytes);

  // Unchecked: the caller has tested InRange.
  std::uint8_t At(int position) const {
    return bytes_[static_cast<std::size_t>(position - 1)];
  }

 private:
  std::array<std::uint8_t, kLast> bytes_{};
};

// The generic little-endian combiner over a 1-based run (run[0] is position
// 1). first holds the least significant byte, last the most significant.
// A last position below 1 means the end of the run. first > last or first < 0
// sends the start-after-end message to the hook (when given) and yields -1; a
// position outside the run yields 0 without a message. With is_unsigned false
// the most significant byte decides the sign, except for a run of one byte.
double BytesToNumber(std::span<const std::uint8_t> run, std::int32_t first,
                     std::int32_t last, bool is_unsigned,
                     MessageHook* hook = nullptr);

// Integer readers: every position read must lie in 1..512, otherwise the
// reader yields no value.
std::optional<std::uint8_t> ReadByte(const FrameBytes& frame, int position);
std::optional<std::int16_t> ReadSignedByte(const FrameBytes& frame, int position);
// Bit 0 is the least significant; bit numbers past 7 select nothing and give 0.
std::optional<std::uint8_t> ReadBit(const FrameBytes& frame, std::uint8_t position,
                                    std::uint8_t bit);
std::optional<double> ReadInt16LE(const FrameBytes& frame, int position);
std::optional<double> ReadUInt16LE(const FrameBytes& frame, int position);
std::optional<double> ReadInt16BE(const FrameBytes& frame, int position);
std::optional<double> ReadUInt16BE(const FrameBytes& frame, int position);
std::optional<double> ReadInt32LE(const FrameBytes& frame, int position);
std::optional<double> ReadUInt32LE(const FrameBytes& frame, int position);
std::optional<double> ReadInt32BE(const FrameBytes& frame, int position);
std::optional<double> ReadUInt32BE(const FrameBytes& frame, int position);
std::optional<double> ReadUInt64LE(const FrameBytes& frame, int position);
std::optional<double> ReadUInt64BE(const FrameBytes& frame, int position);

// Floating-point readers never fail: a position outside the buffer adds a
// zero byte and the value is assembled from the rest.
float ReadSingleLE(const FrameBytes& frame, int position);
float ReadSingleBE(const FrameBytes& frame, int position);
double ReadDoubleLE(const FrameBytes& frame, int position);
double ReadDoubleBE(const FrameBytes& frame, int position);

}  // namespace korvel::reference
