// Writes a KISS capture and a SatNOGS export of made-up but plausible KORVEL
// beacons: the sample files, and the large inputs of the benchmarks.
//
//   make_samples [--kiss FILE] [--satnogs FILE] [--count N] [--start UNIX]
//                [--values slow|random] [--files N]
//
// --values random fills every channel with random readings (the noisy
// histories of the benchmarks); --files N writes the capture as N files of
// about COUNT/N beacons each (one per pass), FILE-000001.kss and on.
//
// The capture has a millisecond timestamp frame before each beacon, a few
// text timestamp frames, other frames, idle FENDs and escaped bytes. The
// export lists the newest frame first, some lines with the observation and
// observer fields, one consecutive repeat and one frame that is no beacon.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/frame_bytes.h"
#include "decode/text_format.h"
#include "input/kiss_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t pos, long value) {
  const auto v = static_cast<std::uint16_t>(value);
  b[pos - 1] = static_cast<std::uint8_t>(v >> 8);
  b[pos] = static_cast<std::uint8_t>(v & 0xFF);
}

void Put32(Bytes& b, std::size_t pos, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos - 1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The raw reading that converts to `value` by raw * factor + offset.
long Raw(double value, double factor, double offset) { return std::lround((value - offset) / factor); }

bool random_values = false;

// A fixed random sequence per beacon: the same n gives the same bytes.
std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Beacon n of a pass: values drift slowly as over an orbit, or, with
// random_values, every reading byte is random.
Bytes MakeBeacon(std::uint32_t n, std::uint32_t obc_time) {
  Bytes b(74, 0);
  const char* dest = "KORVEL";
  const char* src = "QQ7ZZ ";
  for (std::size_t i = 0; i < 6; ++i) {
    b[i] = static_cast<std::uint8_t>(dest[i] << 1);
    b[7 + i] = static_cast<std::uint8_t>(src[i] << 1);
  }
  b[6] = 0x60;
  b[13] = 0x61;
  b[14] = 0x03;
  b[15] = 0xF0;
  b[16] = 'K'; b[17] = 'R'; b[18] = 'V'; b[19] = 0x01;
  Put32(b, 21, obc_time);
  const double phase = n * 0.21;
  const double sun = std::sin(phase);
  Put16(b, 25, std::lround(7900 + 180 * sun));                  // battery voltage, mV
  Put16(b, 27, std::lround(420 + 160 * sun));                   // battery current
  Put16(b, 29, std::lround(180 + 25 * std::cos(phase * 3)));    // 3V3 current
  Put16(b, 31, std::lround(95 + 20 * std::sin(phase * 2)));     // 5V current
  Put16(b, 33, Raw(18 + 6 * sun, -0.07669, 195.6037));          // LO TRXVU temperature
  Put16(b, 35, Raw(24 + 7 * sun, -0.07669, 195.6037));          // PA TRXVU temperature
  for (std::size_t ch = 6; ch <= 9; ++ch) Put16(b, 2 * ch + 25, std::lround(12 + 8 * sun + ch));
  Put16(b, 45, std::lround(9 + 5 * sun));                       // battery 0 temperature
  Put16(b, 47, std::lround(-3 + 6 * sun));                      // battery 1, below zero at times
  Put16(b, 49, std::lround(600 + 400 * std::cos(phase)));       // RX Doppler
  Put16(b, 51, Raw(-112 + 6 * std::sin(phase * 5), 0.03, -152)); // RX RSSI
  Put16(b, 53, std::lround(std::sqrt((40 + 10 * sun) / 5.887e-5)));   // TX power reflected
  Put16(b, 55, std::lround(std::sqrt((1050 + 60 * sun) / 5.887e-5))); // TX power forward
  // Bytes 57 to 62 are not decoded; they hold FEND and FESC so that every
  // capture exercises the escapes.
  b[56] = 0xC0; b[57] = 0xDB; b[58] = 0x00; b[59] = 0x20; b[60] = 0xDB; b[61] = 0xDC;
  b[62] = n % 17 == 0 ? 3 : 0;                                  // file-system error
  b[64] = static_cast<std::uint8_t>(n % 4);                     // delayed commands
  Put32(b, 66, 42 + n / 50);                                    // resets
  Put32(b, 70, 1549900000 + (n / 50) * 3600);                   // last reset time
  b[73] = static_cast<std::uint8_t>(1 + n % 3);                 // state
  if (random_values) {
    std::uint64_t state = n;
    for (std::size_t i = 24; i < b.size(); i += 8) {
      const std::uint64_t r = SplitMix(state);
      for (std::size_t k = 0; k < 8 && i + k < b.size(); ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
  }
  return b;
}

void AppendEscaped(std::string& out, const Bytes& frame) {
  out.push_back(static_cast<char>(korvel::kFend));
  for (std::uint8_t byte : frame) {
    if (byte == korvel::kFend) {
      out.push_back(static_cast<char>(korvel::kFesc));
      out.push_back(static_cast<char>(korvel::kTfend));
    } else if (byte == korvel::kFesc) {
      out.push_back(static_cast<char>(korvel::kFesc));
      out.push_back(static_cast<char>(korvel::kTfesc));
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back(static_cast<char>(korvel::kFend));
}

std::string IsoTime(std::uint32_t seconds) {
  return korvel::DateText(korvel::UnixToDate(seconds), korvel::TextLocale());
}

// Beacons first to first + count - 1.
std::string MakeKiss(std::uint32_t first, std::uint32_t count, std::uint32_t start) {
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * 100);
  out.append("\r\nnoise before the first frame\r\n");
  for (std::uint32_t n = first; n < first + count; ++n) {
    const std::uint32_t rx = start + n * 10;
    if (n % 25 == 7) {
      // A text timestamp, as some modems write: the "20" rule reads it.
      const std::string text = IsoTime(rx);
      Bytes frame{0x00};
      frame.insert(frame.end(), text.begin(), text.end());
      AppendEscaped(out, frame);
    } else {
      const std::uint64_t ms = static_cast<std::uint64_t>(rx) * 1000 + n % 1000;
      Bytes frame{0x09};
      for (int i = 7; i >= 0; --i) frame.push_back(static_cast<std::uint8_t>(ms >> (8 * i)));
      AppendEscaped(out, frame);
    }
    Bytes beacon{0x00};
    const Bytes payload = MakeBeacon(n, rx - 3);
    beacon.insert(beacon.end(), payload.begin(), payload.end());
    AppendEscaped(out, beacon);
    if (n % 20 == 11) {
      // Another station's frame and idle fill: logged, not decoded.
      Bytes other{0x00, 0x82, 0xA0, 0x88, 0x40, 0x40, 0x40, 0x60, 0x96, 0x9E, 0xA4, 0xAC,
                  0x8A, 0x98, 0x61, 0x03, 0xF0, 'h', 'e', 'l', 'l', 'o'};
      AppendEscaped(out, other);
      out.push_back(static_cast<char>(korvel::kFend));
    }
  }
  return out;
}

std::string Hex(const Bytes& bytes) {
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) korvel::ByteToHex(bytes[i], &out[2 * i]);
  return out;
}

std::string MakeSatnogs(std::uint32_t count, std::uint32_t start) {
  std::vector<std::string> lines;  // oldest first, reversed when written
  lines.reserve(count + 2);
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::uint32_t rx = start + n * 10;
    std::string line = IsoTime(rx) + "|" + Hex(MakeBeacon(n, rx - 3));
    if (n % 3 == 1) {
      line.push_back('|');
      line.append(std::to_string(7000000 + n / 30));
      line.append("|QQ1AB-station");
    }
    lines.push_back(line);
    if (n == 4 && count > 10) lines.push_back(line);  // the export repeats a frame
    if (n == 9 && count > 10) {
      lines.push_back(IsoTime(rx + 5) + "|" + Hex(Bytes{0x96, 0x9E, 0xA4, 0xAC, 0x8A, 0x98, 0x61}));
    }
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * 200);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    out.append(*it);
    out.push_back('\n');
  }
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kiss_path;
  std::string satnogs_path;
  std::uint32_t count = 40;
  std::uint32_t start = 1550052000;  // 2019-02-13 10:00:00
  std::uint32_t files = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--kiss") kiss_path = argv[i + 1];
    else if (option == "--satnogs") satnogs_path = argv[i + 1];
    else if (option == "--count") count = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    else if (option == "--start") start = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    else if (option == "--files") files = static_cast<std::uint32_t>(std::stoul(value));
    else if (option == "--values" && (value == "slow" || value == "random")) random_values = value == "random";
    else {
      std::fprintf(stderr,
                   "usage: make_samples [--kiss FILE] [--satnogs FILE] [--count N] [--start UNIX] "
                   "[--values slow|random] [--files N]\n");
      return 2;
    }
  }
  if (!kiss_path.empty() && files == 0 && !WriteFile(kiss_path, MakeKiss(0, count, start))) {
    std::perror(kiss_path.c_str());
    return 1;
  }
  for (std::uint32_t file = 0; !kiss_path.empty() && file < files; ++file) {
    const std::uint32_t first = static_cast<std::uint32_t>(std::uint64_t{count} * file / files);
    const std::uint32_t last = static_cast<std::uint32_t>(std::uint64_t{count} * (file + 1) / files);
    char name[16];
    std::snprintf(name, sizeof name, "-%06u.kss", file + 1);
    if (!WriteFile(kiss_path + name, MakeKiss(first, last - first, start))) {
      std::perror((kiss_path + name).c_str());
      return 1;
    }
  }
  if (!satnogs_path.empty() && !WriteFile(satnogs_path, MakeSatnogs(count, start + 86400))) {
    std::perror(satnogs_path.c_str());
    return 1;
  }
  return 0;
}
