#include "decode/beacon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvel {

namespace {

constexpr std::size_t kRxTimeLength = 19;
// The address characters (positions 1..13) and the on-board clock (21..24)
// are read besides the channels.
constexpr int kObcTimePosition = 21;
static_assert(13 <= kBeaconLength && kObcTimePosition + 3 <= kBeaconLength);

}  // namespace

char AddressCharacter(std::uint8_t byte) {
  int code = byte >> 1;
  // An odd byte is a half: round to the even neighbour.
  if ((byte & 1) != 0 && (code & 1) != 0) ++code;
  return static_cast<char>(static_cast<unsigned char>(code));
}

void DecodeBeacon(BeaconBytes beacon, std::string_view rx_time, TelemetryRecord& record) {
  // Source call (positions 8..13), then the first five characters of the
  // destination call (positions 1..5); SSIDs and position 6 are not shown.
  std::array<char, 15> path{};
  for (int p = 8; p <= 13; ++p) path[static_cast<std::size_t>(p - 8)] = AddressCharacter(beacon[p - 1]);
  std::copy_n(" -> ", 4, path.begin() + 6);
  for (int p = 1; p <= 5; ++p) path[static_cast<std::size_t>(p + 9)] = AddressCharacter(beacon[p - 1]);
  record.Path.assign({path.data(), path.size()});

  // Kept as seconds and formatted when shown: every 32-bit value is a date.
  record.ObcSeconds = ReadUInt32BE(&beacon[kObcTimePosition - 1]);

  record.RxTime.assign(rx_time.substr(0, kRxTimeLength));

  // The channels' values are computed from these bytes when read.
  std::copy_n(beacon.begin() + (kFirstReadingPosition - 1), kReadingBytes, record.Value.bytes.begin());
}

std::string ObcTimeText(const TelemetryRecord& record, const TextLocale& locale) {
  return DateText(UnixToDate(record.ObcSeconds), locale);
}

std::string DisplayText(const Channel& channel, double value, const TextLocale& locale) {
  switch (channel.form) {
    case DisplayForm::kPlain: return NumberText(value, locale);
    case DisplayForm::kTwoDecimals: return TwoDecimalsText(value, locale);
    case DisplayForm::kDate: return DateText(UnixToDate(value), locale);
    case DisplayForm::kWhole: return NumberText(std::trunc(value), locale);
  }
  return {};
}

}  // namespace korvel
