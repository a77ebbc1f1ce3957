// Shared by the live reception tests: KISS streams of beacons and what a
// capture gives when loaded as a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/capture_file.h"
#include "input/kiss_reader.h"
#include "reader_fixture.h"
#include "support/kiss_bytes.h"

namespace korvel::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes BeaconFrame(std::uint8_t mark, std::uint8_t command = 0x00) {
  Bytes frame{command};
  const auto beacon = MarkedBeacon(mark);
  frame.insert(frame.end(), beacon.begin(), beacon.end());
  return frame;
}

// A frame of `text` after the KISS command byte.
inline Bytes Text(const std::string& text, std::uint8_t command = 0x00) {
  Bytes frame{command};
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

// A reception time: 2019-02-13 10:20:30.123 UTC.
inline constexpr std::uint64_t kMs = 1550053230123;

inline Bytes Kiss(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& frame : frames) AppendKissFrame(frame, out);
  return out;
}

// What a stored record says, in one comparable text.
inline std::string Describe(const TelemetryRecord& r) {
  std::string text = std::string(r.RxTime.view()) + " " + std::string(r.Path.view());
  for (int ch = 0; ch < kChannelCount; ++ch) text += " " + std::to_string(r.Value[ch]);
  return text;
}

inline std::vector<std::string> Records(const DecodingState& decoding) {
  std::vector<std::string> out;
  for (int i = 1; i <= decoding.records.RecordCount(); ++i) out.push_back(Describe(decoding.records.At(i)));
  return out;
}

// The capture at `path` loaded as a file.
struct Loaded : ReaderFixture {
  explicit Loaded(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReadKissBytes(bytes, sink);
  }
};

}  // namespace korvel::testing
