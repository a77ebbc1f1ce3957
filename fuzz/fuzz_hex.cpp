// HexToLong against a second reading by std::from_chars.
#include <bit>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "decode/frame_bytes.h"
#include "fuzz_check.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Skips an optional "0x" or "&h" prefix, then reads the longest run of hex digits. No digits, or a
// value over 32 bits, gives 0; otherwise the bits are taken as int32: "FFFFFFFF" is -1, "1G" is 1,
// "100000000" is 0.
std::int32_t Reference(std::string_view text) {
  if (text.size() >= 2 && ((text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ||
                           (text[0] == '&' && (text[1] == 'h' || text[1] == 'H')))) {
    text.remove_prefix(2);
  }
  std::size_t n = 0;
  while (n < text.size() && IsHex(text[n])) ++n;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + n, value, 16);
  if (n == 0 || result.ec != std::errc() || value > 0xFFFFFFFFu) return 0;
  return std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(korvel::HexToLong(text) == Reference(text));
  if (size == 1) FUZZ_CHECK(korvel::ByteToHex(data[0]).size() == 2);
  // Round trip: each single byte printed as two hex digits reads back as its value, 0xFF as 255.
  if (size == 1) FUZZ_CHECK(korvel::HexToLong(korvel::ByteToHex(data[0])) == data[0]);
  return 0;
}
