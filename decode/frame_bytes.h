// The field readers that take a channel's reading from a beacon's bytes, and
// the two hex conversions the capture readers use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

// How a channel's reading lies in the frame: its width, byte order and sign.
enum class FieldReader { kByte, kUInt16BE, kInt16BE, kUInt32BE };

// How many bytes a field reader takes from its position on.
constexpr int FieldWidth(FieldReader reader) {
  switch (reader) {
    case FieldReader::kByte: return 1;
    case FieldReader::kUInt16BE:
    case FieldReader::kInt16BE: return 2;
    case FieldReader::kUInt32BE: return 4;
  }
  return 0;
}

// The readers take the field starting at `field`, first byte the most
// significant. They check nothing: the channel table is checked at compile
// time to read inside the beacon, and every record, chart point and CSV
// field comes through here.
constexpr std::uint8_t ReadByte(const std::uint8_t* field) { return field[0]; }

constexpr std::uint16_t ReadUInt16BE(const std::uint8_t* field) {
  return static_cast<std::uint16_t>(field[0] << 8 | field[1]);
}

// The top bit is the sign: FF FE is -2.
constexpr std::int16_t ReadInt16BE(const std::uint8_t* field) {
  return static_cast<std::int16_t>(ReadUInt16BE(field));
}

constexpr std::uint32_t ReadUInt32BE(const std::uint8_t* field) {
  return static_cast<std::uint32_t>(field[0]) << 24 | static_cast<std::uint32_t>(field[1]) << 16 |
         static_cast<std::uint32_t>(field[2]) << 8 | field[3];
}

// The reading as `reader` gives it. Every reading of every reader fits, and
// converts to a double exactly.
constexpr std::int64_t ReadField(FieldReader reader, const std::uint8_t* field) {
  switch (reader) {
    case FieldReader::kByte: return ReadByte(field);
    case FieldReader::kUInt16BE: return ReadUInt16BE(field);
    case FieldReader::kInt16BE: return ReadInt16BE(field);
    case FieldReader::kUInt32BE: return ReadUInt32BE(field);
  }
  return 0;
}

// The least and the greatest reading a reader gives: those of its
// field's extreme bit patterns.
constexpr std::int64_t LowestReading(FieldReader reader) {
  constexpr std::uint8_t kZeros[4] = {0x00, 0x00, 0x00, 0x00};
  constexpr std::uint8_t kSignOnly[4] = {0x80, 0x00, 0x00, 0x00};
  const std::int64_t a = ReadField(reader, kZeros);
  const std::int64_t b = ReadField(reader, kSignOnly);
  return a < b ? a : b;
}
constexpr std::int64_t HighestReading(FieldReader reader) {
  constexpr std::uint8_t kOnes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  constexpr std::uint8_t kAllButSign[4] = {0x7F, 0xFF, 0xFF, 0xFF};
  const std::int64_t a = ReadField(reader, kOnes);
  const std::int64_t b = ReadField(reader, kAllButSign);
  return a > b ? a : b;
}

// Two upper-case hex digits, "00" to "FF".
std::string ByteToHex(std::uint8_t value);
// Writes the two digits to out[0] and out[1]; for loops that build long texts.
inline void ByteToHex(std::uint8_t value, char* out) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[value >> 4];
  out[1] = kDigits[value & 0x0F];
}

// Hex text to a signed 32-bit number: an optional "0x" or "&H" prefix (any
// case), then the leading hex digits up to the first other character. No
// digits, or more than eight significant ones, give 0; it never fails.
std::int32_t HexToLong(std::string_view text);

}  // namespace korvel
