#include "support/frame_reference.h"

#include <algorithm>
#include <bit>

namespace korvel::reference {

void FrameBytes::Assign(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), kLast);
  std::copy_n(bytes.begin(), n, bytes_.begin());
}

double BytesToNumber(std::span<const std::uint8_t> run, std::int32_t first,
                     std::int32_t last, bool is_unsigned, MessageHook* hook) {
  const auto run_last = static_cast<std::int64_t>(run.size());
  std::int64_t last_pos = last < 1 ? run_last : last;
  if (first > last_pos || first < 0) {
    if (hook != nullptr) hook->ShowMessage(kStartAfterEndMessage);
    return -1;
  }
  if (first < 1 || last_pos > run_last) return 0;

  auto byte_at = [&](std::int64_t pos) {
    return static_cast<double>(run[static_cast<std::size_t>(pos - 1)]);
  };
  double result = byte_at(first);
  double multiplier = 1;
  for (std::int64_t i = first + 1; i <= last_pos; ++i) {
    multiplier *= 256;
    double b = byte_at(i);
    if (i == last_pos && !is_unsigned && b > 127) b -= 256;
    result += b * multiplier;
  }
  return result;
}

namespace {

// Copies `width` frame bytes into a little-endian run; false when a position
// falls outside the buffer (the integer readers then yield nothing).
template <std::size_t W>
bool FillRun(const FrameBytes& frame, int position, bool big_endian,
             std::array<std::uint8_t, W>& run) {
  bool all_in = true;
  for (std::size_t k = 0; k < W; ++k) {
    const int pos = big_endian ? position + static_cast<int>(W - 1 - k)
                               : position + static_cast<int>(k);
    if (FrameBytes::InRange(pos)) {
      run[k] = frame.At(pos);
    } else {
      run[k] = 0;
      all_in = false;
    }
  }
  return all_in;
}

template <std::size_t W>
std::optional<double> ReadInteger(const FrameBytes& frame, int position,
                                  bool big_endian, bool is_unsigned) {
  std::array<std::uint8_t, W> run{};
  if (!FillRun(frame, position, big_endian, run)) return std::nullopt;
  return BytesToNumber(run, 1, static_cast<std::int32_t>(W), is_unsigned);
}

template <typename T>
T ReadFloat(const FrameBytes& frame, int position, bool big_endian) {
  std::array<std::uint8_t, sizeof(T)> run{};
  FillRun(frame, position, big_endian, run);
  // The run is little-endian; so is every machine this builds for.
  static_assert(std::endian::native == std::endian::little);
  return std::bit_cast<T>(run);
}

}  // namespace

std::optional<std::uint8_t> ReadByte(const FrameBytes& frame, int position) {
  if (!FrameBytes::InRange(position)) return std::nullopt;
  return frame.At(position);
}

std::optional<std::int16_t> ReadSignedByte(const FrameBytes& frame, int position) {
  const auto b = ReadByte(frame, position);
  if (!b) return std::nullopt;
  return static_cast<std::int16_t>(*b > 127 ? *b - 256 : *b);
}

std::optional<std::uint8_t> ReadBit(const FrameBytes& frame, std::uint8_t position,
                                    std::uint8_t bit) {
  const auto b = ReadByte(frame, position);
  if (!b) return std::nullopt;
  if (bit > 7) return 0;
  return static_cast<std::uint8_t>((*b >> bit) & 1U);
}

std::optional<double> ReadInt16LE(const FrameBytes& f, int p) { return ReadInteger<2>(f, p, false, false); }
std::optional<double> ReadUInt16LE(const FrameBytes& f, int p) { return ReadInteger<2>(f, p, false, true); }
std::optional<double> ReadInt16BE(const FrameBytes& f, int p) { return ReadInteger<2>(f, p, true, false); }
std::optional<double> ReadUInt16BE(const FrameBytes& f, int p) { return ReadInteger<2>(f, p, true, true); }
std::optional<double> ReadInt32LE(const FrameBytes& f, int p) { return ReadInteger<4>(f, p, false, false); }
std::optional<double> ReadUInt32LE(const FrameBytes& f, int p) { return ReadInteger<4>(f, p, false, true); }
std::optional<double> ReadInt32BE(const FrameBytes& f, int p) { return ReadInteger<4>(f, p, true, false); }
std::optional<double> ReadUInt32BE(const FrameBytes& f, int p) { return ReadInteger<4>(f, p, true, true); }
std::optional<double> ReadUInt64LE(const FrameBytes& f, int p) { return ReadInteger<8>(f, p, false, true); }
std::optional<double> ReadUInt64BE(const FrameBytes& f, int p) { return ReadInteger<8>(f, p, true, true); }

float ReadSingleLE(const FrameBytes& f, int p) { return ReadFloat<float>(f, p, false); }
float ReadSingleBE(const FrameBytes& f, int p) { return ReadFloat<float>(f, p, true); }
double ReadDoubleLE(const FrameBytes& f, int p) { return ReadFloat<double>(f, p, false); }
double ReadDoubleBE(const FrameBytes& f, int p) { return ReadFloat<double>(f, p, true); }

}  // namespace korvel::reference
