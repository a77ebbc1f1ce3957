// The KISS reader on arbitrary bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "input/kiss_reader.h"

namespace {

using Frame = std::vector<std::uint8_t>;

std::vector<Frame> Deframe(const std::uint8_t* data, std::size_t size) {
  korvel::KissDeframer deframer;
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < size; ++i) {
    if (deframer.Push(data[i])) frames.push_back(deframer.Frame());
  }
  if (deframer.Finish()) frames.push_back(deframer.Frame());
  return frames;
}

std::vector<std::uint8_t> Escape(const std::vector<Frame>& frames) {
  std::vector<std::uint8_t> out;
  for (const Frame& frame : frames) {
    out.push_back(korvel::kFend);
    for (std::uint8_t b : frame) {
      if (b == korvel::kFend) {
        out.insert(out.end(), {korvel::kFesc, korvel::kTfend});
      } else if (b == korvel::kFesc) {
        out.insert(out.end(), {korvel::kFesc, korvel::kTfesc});
      } else {
        out.push_back(b);
      }
    }
    out.push_back(korvel::kFend);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::DecodingState decoding;
  korvel::LoadCounters counters;
  std::string log;
  const korvel::TextLocale locale;
  korvel::ReadContext context{decoding, locale, counters, &log, nullptr};
  korvel::ReadKissBytes({data, size}, context);

  korvel::fuzz::CheckRecords(decoding.records);
  FUZZ_CHECK(static_cast<std::uint64_t>(decoding.records.RecordCount()) == counters.beacons);
  FUZZ_CHECK(counters.frames == counters.beacons + counters.other_frames);

  // The frames found, escaped again and cut again, are the same frames.
  const std::vector<Frame> frames = Deframe(data, size);
  FUZZ_CHECK(frames.size() == counters.frames);
  std::size_t beacons = 0;
  for (const Frame& f : frames) {
    FUZZ_CHECK(!f.empty());
    beacons += f.size() == korvel::kKissBeaconLength;
  }
  FUZZ_CHECK(beacons == counters.beacons);
  const std::vector<std::uint8_t> again = Escape(frames);
  FUZZ_CHECK(Deframe(again.data(), again.size()) == frames);

  // Every frame has its log line: length, " | ", the bytes in hex.
  std::size_t at = 0;
  for (const Frame& f : frames) {
    std::string hex;
    for (std::uint8_t b : f) hex += korvel::ByteToHex(b) + " ";
    const std::string line = std::to_string(f.size()) + " | " + hex + "\r\n";
    FUZZ_CHECK(log.compare(at, line.size(), line) == 0);
    at += line.size();
    if (f.size() == korvel::kKissBeaconLength) {
      // The second line of a beacon: its reception time, ": ", the bytes.
      const std::string tail = ": " + hex + "\r\n";
      const std::size_t end = log.find(tail, at);
      FUZZ_CHECK(end != std::string::npos);
      at = end + tail.size();
    }
  }
  FUZZ_CHECK(at == log.size());
  return 0;
}
