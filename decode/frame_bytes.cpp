/*
 * Converts between bytes and hex text: ByteToHex writes two digits into a fresh string, and
 * HexToLong drops an optional prefix, folds the leading hex digits into 32 unsigned bits, then
 * reads those bits as signed.
 */
#include "decode/frame_bytes.h"

#include <bit>

namespace korvel {

std::string ByteToHex(std::uint8_t value) {
  std::string text(2, '0');
  ByteToHex(value, text.data());
  return text;
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool StartsWithPrefix(std::string_view text, char second) {
  // Only the second character is checked, upper or lower case ('X' or 'x'); the caller checks the
  // first.
  return text.size() >= 2 && (text[1] == second || text[1] == second + ('a' - 'A'));
}

}  // namespace

std::int32_t HexToLong(std::string_view text) {
  if (text.size() >= 2 && ((text[0] == '0' && StartsWithPrefix(text, 'X')) ||
                           (text[0] == '&' && StartsWithPrefix(text, 'H')))) {
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  int significant = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) break;
    // Leading zeros are not counted, so "000000001" has one significant digit.
    if (significant > 0 || digit != 0) ++significant;
    // More digits than 32 bits hold is an overflow, and failures give 0.
    if (significant > 8) return 0;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  // "FFFFFFFF" gives -1.
  return std::bit_cast<std::int32_t>(value);
}

}  // namespace korvel
