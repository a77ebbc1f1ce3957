#include "input/kiss_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "input/file_read.h"

namespace korvel {

bool KissDeframer::CloseFrame() {
  if (state_ == State::kAfterFesc) current_.push_back(kFesc);  // a FESC at the end stays
  state_ = State::kInFrame;
  if (current_.empty()) return false;
  done_.swap(current_);
  current_.clear();
  return true;
}

bool KissDeframer::Push(std::uint8_t byte) {
  switch (state_) {
    case State::kBeforeFirstFend:
      if (byte == kFend) state_ = State::kInFrame;
      return false;
    case State::kInFrame:
      if (byte == kFend) return CloseFrame();
      if (byte == kFesc) {
        state_ = State::kAfterFesc;
      } else {
        current_.push_back(byte);
      }
      return false;
    case State::kAfterFesc:
      if (byte == kFend) return CloseFrame();
      state_ = State::kInFrame;
      if (byte == kTfend) {
        current_.push_back(kFend);
      } else if (byte == kTfesc) {
        current_.push_back(kFesc);
      } else {
        ++bad_escapes_;
        current_.push_back(kFesc);
        // A second FESC may itself begin an escape.
        if (byte == kFesc) {
          state_ = State::kAfterFesc;
        } else {
          current_.push_back(byte);
        }
      }
      return false;
  }
  return false;
}

bool KissDeframer::Finish() {
  const bool pending = state_ != State::kBeforeFirstFend && CloseFrame();
  state_ = State::kBeforeFirstFend;
  current_.clear();
  return pending;
}

namespace {

constexpr std::uint8_t kTimestampCommand = 0x09;
constexpr std::size_t kTimestampLength = 9;
// What a text frame may put into the reception time. A record keeps 19
// characters, but every beacon's log line repeats the whole text: a huge
// frame holding "20" would make the log grow with the frame's size times
// the number of beacons after it.
constexpr std::size_t kRxTimeTextLength = 64;

// Each byte as two hex digits and a blank.
void AppendHexSpaced(std::span<const std::uint8_t> frame, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + 3 * frame.size());
  char* p = out.data() + start;
  for (std::uint8_t b : frame) {
    ByteToHex(b, p);
    p[2] = ' ';
    p += 3;
  }
}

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

}  // namespace

void ProcessKissFrame(std::span<const std::uint8_t> frame, ReadContext& context) {
  DecodingState& decoding = context.decoding;
  ++context.counters.frames;
  const bool beacon = frame.size() == kKissBeaconLength;
  const auto packet = frame.subspan(1);  // frames are never empty

  if (frame.size() == kTimestampLength && frame[0] == kTimestampCommand) {
    SetTimeFromTimestampFrame(frame, decoding.rx_time_text);
  } else if (!beacon && ContainsTwenty(frame)) {
    // A beacon's binary content may hold "20" by chance: it is never a time.
    decoding.rx_time_text.assign(packet.begin(),
                                 packet.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(packet.size(), kRxTimeTextLength)));
  }
  decoding.frame.Assign(packet);

  if (context.log != nullptr) {
    std::string& log = *context.log;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, frame.size()).ptr;
    log.append(digits, end);
    log.append(" | ");
    AppendHexSpaced(frame, log);
    log.append("\r\n");
    if (beacon) {
      log.append(decoding.rx_time_text);
      log.append(": ");
      AppendHexSpaced(frame, log);
      log.append("\r\n");
    }
  }
  if (beacon) {
    DecodeBeacon(decoding, context.locale);
    ++context.counters.beacons;
  } else {
    ++context.counters.other_frames;
  }
}

namespace {

void FeedBytes(KissDeframer& deframer, std::span<const std::uint8_t> bytes,
               ReadContext& context) {
  for (std::uint8_t b : bytes) {
    if (deframer.Push(b)) ProcessKissFrame(deframer.Frame(), context);
  }
}

void FinishKiss(KissDeframer& deframer, ReadContext& context) {
  if (deframer.Finish()) ProcessKissFrame(deframer.Frame(), context);
  context.counters.bad_escapes += deframer.BadEscapes();
  ++context.counters.files;
  if (context.observer != nullptr) context.observer->FileDone(InputKind::kKiss);
}

}  // namespace

void ReadKissBytes(std::span<const std::uint8_t> bytes, ReadContext& context) {
  KissDeframer deframer;
  FeedBytes(deframer, bytes, context);
  FinishKiss(deframer, context);
}

FileStatus ReadKissFile(const std::string& path, ReadContext& context) {
  constexpr std::size_t kPiece = 1 << 20;
  KissDeframer deframer;
  std::uint64_t bytes = 0;
  const FileStatus status = ReadFileInPieces(
      path, kPiece, [&](std::span<const std::uint8_t> piece) {
        FeedBytes(deframer, piece, context);
        bytes += piece.size();
        return !ReportBytesRead(context, bytes);
      });
  if (!status.ok || context.stopped) return status;
  FinishKiss(deframer, context);
  return status;
}

}  // namespace korvel
