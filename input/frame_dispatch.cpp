#include "input/frame_dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace korvel {

namespace {

constexpr std::uint8_t kTimestampCommand = 0x09;
constexpr std::size_t kTimestampLength = 9;
constexpr std::size_t kSatnogsTimeLength = 19;

bool ContainsTwenty(std::span<const std::uint8_t> frame) {
  for (std::size_t i = 1; i < frame.size(); ++i) {
    if (frame[i - 1] == '2' && frame[i] == '0') return true;
  }
  return false;
}

void TwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// A hex digit's value by byte, -1 for any other byte.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
  std::array<std::int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    digits[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(
        c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
  }
  return digits;
}();

int HexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// The value of a one- or two-character hex group: its leading hex digits,
// 0 when there are none (as HexToLong reads it, only faster).
std::uint8_t GroupValue(const char* group, bool two) {
  const int high = HexDigit(group[0]);
  if (high < 0) return 0;
  if (!two) return static_cast<std::uint8_t>(high);
  const int low = HexDigit(group[1]);
  if (low < 0) return static_cast<std::uint8_t>(high);
  return static_cast<std::uint8_t>(high * 16 + low);
}

}  // namespace

std::size_t SatnogsPayloadBytes(std::string_view payload) {
  std::size_t n = payload.size() / 2;
  if (payload.size() % 2 == 1 && n % 2 == 1) ++n;
  return n;
}

// A timestamp frame: command 0x09 and milliseconds since 1970 big-endian.
// The text is yyyy-MM-dd HH:mm:ss, as the C locale's date text writes it;
// the calendar is asked once a day, since a capture has a timestamp a beacon.
void FrameDispatcher::SetTimeFromTimestampFrame(std::span<const std::uint8_t> frame) {
  std::uint64_t ms = 0;
  for (std::size_t i = 1; i < kTimestampLength; ++i) ms = (ms << 8) | frame[i];
  const std::uint64_t seconds = ms / 1000;
  const std::uint64_t day = seconds / 86400;
  if (day != date_day_) {
    const auto date = UnixToDate(static_cast<double>(day * 86400));
    if (!date) return;  // beyond any calendar: keep the time we have
    // Years 1970 to 9999: four digits.
    date_[0] = static_cast<char>('0' + date->year / 1000);
    date_[1] = static_cast<char>('0' + date->year / 100 % 10);
    TwoDigits(date_ + 2, date->year % 100);
    date_[4] = '-';
    TwoDigits(date_ + 5, date->month);
    date_[7] = '-';
    TwoDigits(date_ + 8, date->day);
    date_[10] = ' ';
    date_day_ = day;
  }
  const auto rest = static_cast<int>(seconds % 86400);
  char text[19];
  std::memcpy(text, date_, sizeof date_);
  TwoDigits(text + 11, rest / 3600);
  text[13] = ':';
  TwoDigits(text + 14, rest % 3600 / 60);
  text[16] = ':';
  TwoDigits(text + 17, rest % 60);
  rx_time_.assign(text, sizeof text);
  rx_unix_ms_ = static_cast<std::int64_t>(ms);
}

void FrameDispatcher::KissFrame(std::span<const std::uint8_t> frame, bool cut_escape) {
  if (frame.empty()) return;
  ++counters_.frames;
  FrameKind kind = FrameKind::kOther;
  if (cut_escape) {
    ++counters_.cut_escapes;
  } else if (frame.size() == kKissBeaconLength) {
    // A beacon's binary content may hold "20" by chance: it is never a time.
    kind = FrameKind::kBeacon;
    ++counters_.beacons;
  } else if (frame.size() == kTimestampLength && frame[0] == kTimestampCommand) {
    kind = FrameKind::kTimestamp;
    SetTimeFromTimestampFrame(frame);
  }
  // Nor is a frame cut in an escape a time: live it is not captured, and
  // what it said would time the beacons after it differently when the
  // capture is loaded.
  if (kind == FrameKind::kOther && !cut_escape && ContainsTwenty(frame)) {
    const auto text = frame.subspan(1, std::min(frame.size() - 1, kRxTimeTextLength));
    rx_time_.assign(text.begin(), text.end());
    rx_unix_ms_ = -1;
  }
  if (kind != FrameKind::kBeacon) ++counters_.other_frames;
  Hand({frame, kind, rx_time_, rx_unix_ms_});
}

void FrameDispatcher::KissFrameTooLong(std::uint64_t length) {
  ++counters_.too_long_frames;
  for (FrameListener* listener : listeners_) listener->FrameTooLong(length);
}

void FrameDispatcher::KissOtherCommand(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return;
  ++counters_.other_commands;
  Hand({frame, FrameKind::kNotData, rx_time_, rx_unix_ms_});
}

void FrameDispatcher::KissLeftOut(const LeftOutFrames& left) {
  const std::uint64_t total = left.Total();
  if (total == 0) return;
  counters_.frames += left.frames;
  counters_.other_frames += left.frames;
  counters_.other_commands += left.not_data;
  counters_.too_long_frames += left.too_long;
  counters_.left_out += total;
  for (FrameListener* listener : listeners_) listener->FramesLeftOut(total);
}

void FrameDispatcher::SatnogsCounts(std::uint64_t lines, std::uint64_t kept) {
  counters_.lines += lines;
  counters_.repeats += lines - kept;
  for (FrameListener* listener : listeners_) listener->SatnogsCounts(lines, kept);
}

void FrameDispatcher::SatnogsLine(std::string_view time, std::string_view payload) {
  rx_time_.assign(time.substr(0, kSatnogsTimeLength));
  rx_unix_ms_ = -1;
  if (SatnogsPayloadBytes(payload) == static_cast<std::size_t>(kBeaconLength)) ++counters_.beacons;
  for (FrameListener* listener : listeners_) listener->SatnogsLine(rx_time_, payload);
}

void BeaconDecoder::Frame(const ReceivedFrame& frame) {
  if (frame.kind != FrameKind::kBeacon) return;
  DecodeBeacon(frame.bytes.subspan<1, kBeaconLength>(), frame.rx_time, record_);
  Hand();
}

void BeaconDecoder::SatnogsLine(std::string_view rx_time, std::string_view payload) {
  if (SatnogsPayloadBytes(payload) != static_cast<std::size_t>(kBeaconLength)) return;
  std::array<std::uint8_t, kBeaconLength> beacon;
  // 147 to 149 characters: only a payload of 147 has a last group of one.
  const char* hex = payload.data();
  for (std::size_t i = 0; i + 1 < beacon.size(); ++i) beacon[i] = GroupValue(hex + 2 * i, true);
  beacon.back() = GroupValue(hex + 2 * (beacon.size() - 1), payload.size() >= 2 * beacon.size());
  DecodeBeacon(beacon, rx_time, record_);
  Hand();
}

}  // namespace korvel
