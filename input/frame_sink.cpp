#include "input/frame_sink.h"

#include <algorithm>
#include <array>

namespace korvel {

namespace {

constexpr std::uint8_t kTimestampCommand = 0x09;
constexpr std::size_t kTimestampLength = 9;

bool ContainsTwenty(std::span<const std::uint8_t> frame) {
  for (std::size_t i = 1; i < frame.size(); ++i) {
    if (frame[i - 1] == '2' && frame[i] == '0') return true;
  }
  return false;
}

// A timestamp frame: command 0x09 and milliseconds since 1970 big-endian.
void SetTimeFromTimestampFrame(std::span<const std::uint8_t> frame, std::string& rx_time) {
  std::uint64_t ms = 0;
  for (std::size_t i = 1; i < kTimestampLength; ++i) ms = (ms << 8) | frame[i];
  const auto date = UnixToDate(static_cast<double>(ms / 1000));
  if (!date) return;  // beyond any calendar: keep the time we have
  static const TextLocale kIsoTime;  // yyyy-MM-dd HH:mm:ss
  rx_time.clear();
  kIsoTime.AppendDateText(*date, rx_time);
}

constexpr std::size_t kSatnogsTimeLength = 19;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of a one- or two-character hex group: its leading hex digits,
// 0 when there are none (as HexToLong reads it, only faster).
std::uint8_t GroupValue(std::string_view group) {
  const int high = HexDigit(group[0]);
  if (high < 0) return 0;
  if (group.size() < 2) return static_cast<std::uint8_t>(high);
  const int low = HexDigit(group[1]);
  if (low < 0) return static_cast<std::uint8_t>(high);
  return static_cast<std::uint8_t>(high * 16 + low);
}

}  // namespace

void FrameSink::KissFrame(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return;
  std::string& rx_time = decoding_.rx_time_text;
  ++counters_.frames;
  const bool beacon = frame.size() == kKissBeaconLength;
  if (frame.size() == kTimestampLength && frame[0] == kTimestampCommand) {
    SetTimeFromTimestampFrame(frame, rx_time);
  } else if (!beacon && ContainsTwenty(frame)) {
    // A beacon's binary content may hold "20" by chance: it is never a time.
    const auto text = frame.subspan(1, std::min(frame.size() - 1, kRxTimeTextLength));
    rx_time.assign(text.begin(), text.end());
  }
  if (log_ != nullptr) {
    if (beacon) {
      log_->AddBeacon(frame, rx_time);
    } else {
      log_->AddFrame(frame);
    }
    LogAdded();
  }
  if (beacon) {
    DecodeBeacon(frame.subspan<1, kBeaconLength>(), rx_time, NextRecord());
    RecordDone();
  } else {
    ++counters_.other_frames;
  }
}

void FrameSink::SatnogsCounts(std::uint64_t lines, std::uint64_t kept) {
  counters_.lines += lines;
  counters_.repeats += lines - kept;
  if (log_ != nullptr) {
    log_->AddSatnogsCounts(lines, kept);
    LogAdded();
  }
}

void FrameSink::SatnogsLine(std::string_view time, std::string_view payload) {
  std::string& rx_time = decoding_.rx_time_text;
  rx_time.assign(time.substr(0, kSatnogsTimeLength));
  // Half the length, a half rounded to the even neighbour.
  std::size_t n = payload.size() / 2;
  if (payload.size() % 2 == 1 && n % 2 == 1) ++n;
  if (log_ != nullptr) {
    log_->AddSatnogsLine(rx_time, n);
    LogAdded();
  }
  if (n != static_cast<std::size_t>(kBeaconLength)) return;
  std::array<std::uint8_t, kBeaconLength> beacon;
  for (std::size_t i = 0; i < beacon.size(); ++i) beacon[i] = GroupValue(payload.substr(2 * i, 2));
  DecodeBeacon(beacon, rx_time, NextRecord());
  RecordDone();
}

}  // namespace korvel
