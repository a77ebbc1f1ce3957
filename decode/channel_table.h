// The 21 telemetry channels of the beacon: the one place that names them.
// The decoder, the window's captions, the CSV header and the report all read
// this table.
#pragma once

#include <array>
#include <string_view>

#include "decode/frame_bytes.h"
#include "decode/record_store.h"

namespace korvel {

// How a raw reading becomes an engineering value. Evaluated in double
// precision in the order written: product first, then the sum.
enum class Conversion {
  kRaw,            // raw
  kDivide,         // raw / factor
  kLinear,         // raw * factor + offset
  kSquareScaled,   // raw^2 * factor
};

enum class DisplayForm { kPlain, kTwoDecimals, kDate, kWhole };

struct Channel {
  std::string_view caption;
  std::string_view unit;  // empty: the channel has none
  FieldReader reader;
  int position;           // first frame position read
  Conversion conversion;
  double factor;
  double offset;
  DisplayForm form;
};

// Channels 0 to 15 form the "Beacon" group, 16 to 20 the "Status" group.
inline constexpr int kFirstStatusChannel = 16;

inline constexpr std::array<Channel, kChannelCount> ChannelTable{{
    {"Battery Voltage", "V", FieldReader::kUInt16BE, 25, Conversion::kDivide, 1000, 0, DisplayForm::kPlain},
    {"Battery Current", "mA", FieldReader::kUInt16BE, 27, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"3V3 Current", "mA", FieldReader::kUInt16BE, 29, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"5V Current", "mA", FieldReader::kUInt16BE, 31, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"LO TRXVU Temp", "C", FieldReader::kUInt16BE, 33, Conversion::kLinear, -0.07669, 195.6037, DisplayForm::kTwoDecimals},
    {"PA TRXVU Temp", "C", FieldReader::kUInt16BE, 35, Conversion::kLinear, -0.07669, 195.6037, DisplayForm::kTwoDecimals},
    {"EPS 0 Temp", "C", FieldReader::kInt16BE, 37, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"EPS 1 Temp", "C", FieldReader::kInt16BE, 39, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"EPS 2 Temp", "C", FieldReader::kInt16BE, 41, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"EPS 3 Temp", "C", FieldReader::kInt16BE, 43, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"Battery 0 Temp", "C", FieldReader::kInt16BE, 45, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"Battery 1 Temp", "C", FieldReader::kInt16BE, 47, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"RX Doppler", "Hz", FieldReader::kUInt16BE, 49, Conversion::kLinear, -13.352, -22300, DisplayForm::kTwoDecimals},
    {"RX RSSI", "dBm", FieldReader::kUInt16BE, 51, Conversion::kLinear, 0.03, -152, DisplayForm::kTwoDecimals},
    {"TX Power refl", "mW", FieldReader::kUInt16BE, 53, Conversion::kSquareScaled, 5.887e-5, 0, DisplayForm::kTwoDecimals},
    {"TX Power forw", "mW", FieldReader::kUInt16BE, 55, Conversion::kSquareScaled, 5.887e-5, 0, DisplayForm::kTwoDecimals},
    {"Filesystem last Err", "", FieldReader::kByte, 63, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"Delayed Commands", "", FieldReader::kByte, 65, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"Number of Resets", "", FieldReader::kUInt32BE, 66, Conversion::kRaw, 0, 0, DisplayForm::kPlain},
    {"last Reset Time", "", FieldReader::kUInt32BE, 70, Conversion::kRaw, 0, 0, DisplayForm::kDate},
    {"State", "", FieldReader::kByte, 74, Conversion::kRaw, 0, 0, DisplayForm::kWhole},
}};

constexpr double Convert(const Channel& channel, double raw) {
  switch (channel.conversion) {
    case Conversion::kRaw: return raw;
    case Conversion::kDivide: return raw / channel.factor;
    case Conversion::kLinear: return raw * channel.factor + channel.offset;
    case Conversion::kSquareScaled: return raw * raw * channel.factor;
  }
  return raw;
}

}  // namespace korvel
