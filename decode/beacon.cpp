#include "decode/beacon.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

constexpr std::size_t kRxTimeLength = 19;

// The decoder reads only positions 1..74, so every reader has its value.
double ReadRaw(const FrameBytes& frame, FieldReader reader, int position) {
  switch (reader) {
    case FieldReader::kByte: return *ReadByte(frame, position);
    case FieldReader::kUInt16BE: return *ReadUInt16BE(frame, position);
    case FieldReader::kInt16BE: return *ReadInt16BE(frame, position);
    case FieldReader::kUInt32BE: return *ReadUInt32BE(frame, position);
  }
  return 0;
}

}  // namespace

char AddressCharacter(std::uint8_t byte) {
  int code = byte >> 1;
  // An odd byte is a half: round to the even neighbour.
  if ((byte & 1) != 0 && (code & 1) != 0) ++code;
  return static_cast<char>(static_cast<unsigned char>(code));
}

void DecodeBeacon(DecodingState& state, const TextLocale& locale) {
  const FrameBytes& frame = state.frame;
  TelemetryRecord& record = state.records.Append();

  // Source call (positions 8..13), then the first five characters of the
  // destination call (positions 1..5); SSIDs and position 6 are not shown.
  record.Path.clear();
  for (int p = 8; p <= 13; ++p) record.Path.push_back(AddressCharacter(frame.At(p)));
  record.Path.append(" -> ");
  for (int p = 1; p <= 5; ++p) record.Path.push_back(AddressCharacter(frame.At(p)));

  record.ObcTime.clear();
  if (const auto date = UnixToDate(*ReadUInt32BE(frame, 21))) {
    locale.AppendDateText(*date, record.ObcTime);
  }

  record.RxTime.assign(state.rx_time_text, 0,
                       std::min(state.rx_time_text.size(), kRxTimeLength));

  for (int i = 0; i < kChannelCount; ++i) {
    const Channel& channel = ChannelTable[static_cast<std::size_t>(i)];
    record.Value[static_cast<std::size_t>(i)] =
        Convert(channel, ReadRaw(frame, channel.reader, channel.position));
  }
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
